#pragma once
// What every application test shares. The test main (AppTestMain.cpp) has,
// before Qt starts, pointed every XDG variable at a fresh folder (the settings
// singletons read them once), and made a QApplication on the offscreen
// platform with our light palette, DejaVu Sans and the installed icon themes.
#include <filesystem>

namespace AppTest {

// The scratch folder holding the XDG folders of this test program.
const std::filesystem::path& scratchRoot();

// Removes every stored setting (standard domain and the shared suite) and the
// desktop's recent-documents file, so a test starts from nothing.
void resetSettings();

// Routes file, http and https URLs that QDesktopServices would hand to the
// desktop into a sink, so no test starts a real program (the test main does
// this; a test that installs its own handler calls it again when done).
void swallowDesktopUrls();

// Sets the light or dark palette of the application (as the forced
// appearances do) and lets widgets see the change.
void useLightPalette();
void useDarkPalette();

}  // namespace AppTest
