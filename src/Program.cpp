#include "Program.h"

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <cstdio>

#include "AppConfig.h"
#include "AppFrame.h"
#include "FontGlyphs.h"
#include "Theme.h"
#include "WindowIcon.h"
#include "platform/Process.h"
#include "platform/Shell.h"

// Set when the window system asks for the window's content again (exposed, resized).
static bool gRefreshWanted = true;
// Kept by a callback: asking the window system every frame would cost a round trip each time.
static bool gIconified = false;

static GLFWwindow* CreateMainWindow()
{
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(kWindowW, kWindowH, kAppName, nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "%s: could not create the window with an OpenGL 3.3 core context\n", kAppName);
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    if (gladLoadGL(glfwGetProcAddress) == 0) {
        std::fprintf(stderr, "%s: could not load the OpenGL 3.3 functions\n", kAppName);
        glfwDestroyWindow(window);
        return nullptr;
    }

    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
        if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
            int mx = 0, my = 0;
            glfwGetMonitorPos(monitor, &mx, &my);
            const WindowPos pos = CenteredWindowPos(mx, my, mode->width, mode->height);
            glfwSetWindowPos(window, pos.x, pos.y);
        }
    }
    unsigned char pixels[32 * 32 * 4];
    FillWindowIcon(pixels);
    const GLFWimage icon{32, 32, pixels};
    glfwSetWindowIcon(window, 1, &icon);
    glfwSetWindowRefreshCallback(window, [](GLFWwindow*) { gRefreshWanted = true; });
    glfwSetWindowIconifyCallback(window, [](GLFWwindow*, int iconified) { gIconified = iconified != 0; });
    glfwShowWindow(window);
    return window;
}

static ImGuiIO& StartInterface(GLFWwindow* window)
{
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.FontGlobalScale = 1.35f;
    SetupStyle();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330");
    return io;
}

static void StopInterface(GLFWwindow* window)
{
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
}

// Sleeps in the event wait while the user is idle, so an idle window costs almost nothing.
// False when the window is iconified and nothing is to be drawn.
static bool PaceFrame(GLFWwindow* window, ImGuiIO& io, ProgramState& state, bool lastFrameShown)
{
    const bool iconified = gIconified;
    const double timeout = EventWaitTimeout(iconified, glfwGetTime(), state.lastActive, lastFrameShown);
    if (timeout > 0)
        glfwWaitEventsTimeout(timeout);
    else
        glfwPollEvents();
    if (iconified)
        return false;
    const bool leftCtrl = glfwGetKey(window, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS;
    if (UserActive(io, ImGui::IsAnyItemActive(), leftCtrl))
        state.lastActive = glfwGetTime();
    return true;
}

// Builds the frame every turn, but renders it only when the picture differs from the one shown:
// an idle window then costs next to nothing, even with a software renderer. Whether it was shown.
static bool DrawFrame(GLFWwindow* window, ImGuiIO& io, ProgramState& state, Downloader& downloader, FontGlyphs& fonts)
{
    static unsigned long long shown = 0;
    // Characters the last frames drew as "?" and a system font has: the atlas was built again.
    if (fonts.refresh()) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    RenderRoot(io, state, downloader);
    ImGui::Render();
    const unsigned long long signature = DrawDataSignature();
    if (signature == shown && !gRefreshWanted)
        return false;
    shown = signature;
    gRefreshWanted = false;
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.08f, 0.08f, 0.10f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    return true;
}

int RunProgram(const ProgramOptions& options)
{
    platform::ignoreBrokenPipes();
    platform::catchStopSignals();
    glfwSetErrorCallback([](int code, const char* description) {
        std::fprintf(stderr, "%s: GLFW error 0x%x: %s\n", kAppName, code, description);
    });
    // The shell's calls (opening files, the dialogs, thumbnails) want a single-threaded apartment
    // on this thread for the window's whole life.
    platform::beginShellApartment();
    if (!glfwInit()) {
        std::fprintf(stderr, "%s: could not initialise GLFW\n", kAppName);
        platform::endShellApartment();
        return -1;
    }
    GLFWwindow* window = CreateMainWindow();
    if (!window) {
        glfwTerminate();
        platform::endShellApartment();
        return -1;
    }
    ImGuiIO& io = StartInterface(window);
    {
        FontGlyphs fonts;
        fonts.install();
        Downloader downloader(options.downloader);
        downloader.updateYtDlp();
        const AppConfig config = LoadConfig();
        TikTokAccountTab tiktokAccount(options.tiktok);
        FacebookTab facebook(options.facebook);
        ProgramState state;
        state.facebook = &facebook;
        state.tiktokAccount = &tiktokAccount;
        ApplyConfig(config, downloader, state);
        if (facebook.hasLogin())
            state.setupDone = true; // a saved sign-in needs no first-run screen

        bool frameShown = true;
        while (!glfwWindowShouldClose(window) && !platform::stopRequested()) {
            if (PaceFrame(window, io, state, frameShown))
                frameShown = DrawFrame(window, io, state, downloader, fonts);
            if (state.exitRequested)
                glfwSetWindowShouldClose(window, GLFW_TRUE);
        }
        // The engines' jobs end soon once no outside program of theirs runs on.
        platform::endChildRuns();

        std::string saveError;
        if (!SaveConfig(ConfigToSave(config, state, downloader), saveError))
            std::fprintf(stderr, "%s\n", saveError.c_str());
        StopInterface(window);
    }
    platform::endShellApartment();
    // Detached workers may still run; static destructors must not pull state from under them.
    platform::exitNow(0);
}
