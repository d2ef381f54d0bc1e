# The tests that drive the Windows program under wine from this system: built by the Linux build
# (they use its headless layout and X tools) and run by the Windows build's CTest.
set(VEXARO_WINE_TESTS test_wine_program test_wine_tiktok test_wine_facebook)
