// The program's icon, drawn by the program itself: the window's icon and the installed icon files.
#pragma once

// A 32 by 32 RGBA picture for the window icon.
void FillWindowIcon(unsigned char* rgba32x32);
