# The engines' and the window's libraries, built from the same sources on both systems over that
# system's `vexaro_platform`.
set(VEXARO_ENGINE_SOURCES
  src/Cdp.cpp
  src/Downloader.cpp
  src/FacebookDownloader.cpp
  src/FacebookDownloaderDownload.cpp
  src/FacebookDownloaderLogin.cpp
  src/FacebookParser.cpp
  src/Http.cpp
  src/HttpCookies.cpp
  src/HttpWebSocket.cpp
  src/JobFrame.cpp
  src/Library.cpp
  src/Runner.cpp
  src/TikTokAccount.cpp
  src/TikTokAccountDownload.cpp
  src/TikTokAccountScan.cpp
  src/YtDlp.cpp)
set(VEXARO_UI_SOURCES
  src/AppConfig.cpp
  src/AppFrame.cpp
  src/FontGlyphs.cpp
  src/LibraryView.cpp
  src/Program.cpp
  src/Texture.cpp
  src/Theme.cpp
  src/Thumb.cpp
  src/TikTokTab.cpp
  src/FacebookTab.cpp
  src/SettingsTab.cpp
  src/SetupScreen.cpp
  src/TikTokAccountTab.cpp
  src/WindowIcon.cpp)

# The engines: web client, browser automation, downloaders and parsers. No interface library and
# no OpenGL, so every front end and every engine test links them alone.
add_library(vexaro_engine STATIC ${VEXARO_ENGINE_SOURCES})
target_compile_options(vexaro_engine PRIVATE ${VEXARO_WARNINGS})
target_link_libraries(vexaro_engine PUBLIC vexaro_platform nlohmann_json::nlohmann_json)

# The window's side: the shell, the tabs and the preview loader, which makes textures.
add_library(vexaro_ui STATIC ${VEXARO_UI_SOURCES})
target_compile_options(vexaro_ui PRIVATE ${VEXARO_WARNINGS})
target_link_libraries(vexaro_ui PUBLIC vexaro_engine imgui glad PkgConfig::GLFW OpenGL::GL)
# The font learns which characters a frame draws by wrapping the library's calls of
# ImDrawList::AddText (FontGlyphs.cpp); the wrappers' file is always linked.
target_link_options(vexaro_ui INTERFACE
  -Wl,--wrap=_ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4
  -Wl,--wrap=_ZN10ImDrawList7AddTextERK6ImVec2jPKcS4_
  -Wl,--undefined=__wrap__ZN10ImDrawList7AddTextEPK6ImFontfRK6ImVec2jPKcS7_fPK6ImVec4)
