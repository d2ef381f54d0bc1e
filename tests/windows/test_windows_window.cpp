// The cross-built toolchain end to end: a GLFW window with an OpenGL 3.3 core context, drawing
// Dear ImGui frames through the back ends and the font glue the program uses.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include <glad/gl.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

namespace {

// GLFW's error callback takes no user pointer, so the text is kept in a global for the fixture's
// assertion messages.
std::string lastGlfwError;

void keepGlfwError(int code, const char* text)
{
    lastGlfwError = "GLFW error " + std::to_string(code) + ": " + text;
}

class WindowsWindow : public testing::Test {
protected:
    static constexpr int kWidth = 320, kHeight = 240;

    void SetUp() override
    {
        // Set before glfwInit so that a failed initialisation is reported too. The window hints
        // must follow glfwInit, which resets them, and precede the window's creation.
        glfwSetErrorCallback(keepGlfwError);
        ASSERT_TRUE(glfwInit()) << lastGlfwError;
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
        window_ = glfwCreateWindow(kWidth, kHeight, "Vexaro window smoke", nullptr, nullptr);
        ASSERT_NE(window_, nullptr) << lastGlfwError;
        glfwMakeContextCurrent(window_);
        // The loader asks for function addresses through the current context, so this comes after
        // glfwMakeContextCurrent.
        ASSERT_NE(gladLoadGL(glfwGetProcAddress), 0);
    }

    // Runs even when an assertion in SetUp failed, so the window may still be null.
    void TearDown() override
    {
        if (window_)
            glfwDestroyWindow(window_);
        glfwTerminate();
    }

    // The colour at a point given from the top left, as the window shows it.
    std::array<unsigned char, 4> pixelAt(int x, int y)
    {
        int fbWidth = 0, fbHeight = 0;
        glfwGetFramebufferSize(window_, &fbWidth, &fbHeight);
        std::array<unsigned char, 4> rgba{};
        // OpenGL counts rows from the bottom: in a framebuffer 240 high, y = 100 from the top is
        // row 139.
        glReadPixels(x, fbHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }

    GLFWwindow* window_ = nullptr;
};

TEST_F(WindowsWindow, HasAnOpenGl33CoreContext)
{
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    // Folds the version into one number, so 3.3 gives 33 and a newer 4.6 context, giving 46,
    // passes as well.
    EXPECT_GE(major * 10 + minor, 33) << glGetString(GL_VERSION);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
}

TEST_F(WindowsWindow, DrawsImGuiFramesWithItsFonts)
{
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Without a file name ImGui neither loads nor saves window settings, so no earlier run can
    // affect the frame.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(1, 0, 0, 1);
    ASSERT_TRUE(ImGui_ImplGlfw_InitForOpenGL(window_, true));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));

    float textWidth = 0;
    for (int frame = 0; frame < 3; ++frame) {
        glfwPollEvents();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(160, 120));
        ImGui::Begin("##smoke", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("Vexaro");
        ImGui::End();
        textWidth = ImGui::CalcTextSize("Vexaro").x;
        ImGui::Render();
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        // The last frame stays in the back buffer, where glReadPixels reads by default; after a
        // swap that buffer's contents are undefined.
        if (frame < 2)
            glfwSwapBuffers(window_);
    }
    // The text has a width only when the font atlas was rasterised.
    EXPECT_GT(textWidth, 0.0f);
    // The first point lies within the 160x120 red window, away from the text at its top; the
    // second lies beyond it, on the blue clear colour.
    const auto inside = pixelAt(120, 100);
    const auto outside = pixelAt(280, 200);
    EXPECT_EQ(inside, (std::array<unsigned char, 4>{255, 0, 0, 255}));
    EXPECT_EQ(outside[0], 0);
    EXPECT_EQ(outside[2], 255);

    // The back ends keep their state in the ImGui context and free OpenGL objects, so they shut
    // down before DestroyContext and while the window, destroyed in TearDown, still exists.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
}

} // namespace
