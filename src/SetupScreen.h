// The first-run screen after the splash: the Facebook sign-in offered once, or skipped.
#pragma once

struct ImGuiIO;
class FacebookTab;

// Sets `setupDone` on "Skip for now", and in the first frame after a sign-in has ended with a
// saved sign-in.
void RenderSetupScreen(ImGuiIO& io, FacebookTab& facebookTab, bool& setupDone);
