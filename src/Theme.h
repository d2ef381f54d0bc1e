// The window's dark blue-grey look: sizes and colours of the interface library's style.
#pragma once

// Sets the theme on the current context's style; called once, before the first frame.
void SetupStyle();
