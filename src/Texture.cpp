/*
 * Uploads RGBA pixels into OpenGL textures and frees them, with 0 meaning no texture both ways.
 */
#include "Texture.h"

#include <glad/gl.h>

unsigned int createRgbaTexture(const unsigned char* rgba, int w, int h)
{
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (w <= 0 || h <= 0 || w > maxSide || h > maxSide)
        return 0;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The default filter expects mipmaps; as none are uploaded, the texture would be incomplete
    // without this.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return tex;
}

void deleteTexture(unsigned int tex)
{
    if (tex != 0)
        glDeleteTextures(1, &tex);
}
