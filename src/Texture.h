// OpenGL textures of the window's pictures: the previews and the media library's thumbnails.
#pragma once

// A linearly filtered texture of `w` by `h` RGBA pixels (rows from the top, w * h * 4 bytes), with
// the window's GL context current. 0 when a side is not positive or beyond what this GL takes,
// which would make a blank texture.
unsigned int createRgbaTexture(const unsigned char* rgba, int w, int h);

// Frees a texture made by createRgbaTexture, with the same context current; 0 is none.
void deleteTexture(unsigned int tex);
