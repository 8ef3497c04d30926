// The first-run check of the start-up.
#pragma once

class CIniFile;

// When oncerun in iniFile is exactly "1": asks the user to set up the program,
// runs the setup dialog, and then marks the first run as done by writing
// oncerun "0", whether the dialog ended with OK or not. Any other value, or
// none, does nothing.
void RunFirstRunCheck(CIniFile& iniFile);
