// Vexaro: one window, drawn every frame, over the download engines.
#include "Program.h"

int main()
{
    return RunProgram();
}
