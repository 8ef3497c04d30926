// The first-run check of the start-up.
#pragma once

class CAppSettings;

// When oncerun is exactly "1": asks the user to set up the program, runs the setup
// dialog on the same settings file, and then marks the first run as done by writing
// oncerun "0", whether the dialog ended with OK or not. Any other value, or none, does
// nothing. A marker that cannot be written is reported, since the prompt would
// otherwise come back at every start.
void RunFirstRunCheck(CAppSettings& settings);
