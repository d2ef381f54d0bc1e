// An OpenGL 3.3 core context for tests that make textures, from a hidden window on DISPLAY.
#pragma once

// Makes the context current on this thread; false when there is no X server or no such context.
// Made once and kept to the end of the process, since unloading the GL driver would turn its
// caches into leaks for LeakSanitizer.
bool makeGlContextCurrent();
