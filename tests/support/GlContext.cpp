/*
 * Makes one hidden GLFW window on the first call and keeps it in a static, so later calls only
 * report how that attempt went and do not retry it.
 */
#include "GlContext.h"

#include <glad/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

bool makeGlContextCurrent()
{
    static GLFWwindow* window = [] {
        if (!glfwInit())
            return (GLFWwindow*)nullptr;
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        GLFWwindow* w = glfwCreateWindow(64, 64, "gl", nullptr, nullptr);
        if (w) {
            glfwMakeContextCurrent(w);
            // The GL functions can be looked up only once a context is current.
            gladLoadGL(glfwGetProcAddress);
        }
        return w;
    }();
    return window != nullptr;
}
