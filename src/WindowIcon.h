// The window's icon, drawn in code: the window shows it, and the build writes it as a picture file.
#pragma once

// A 32 by 32 RGBA picture for the window icon.
void FillWindowIcon(unsigned char* rgba32x32);
