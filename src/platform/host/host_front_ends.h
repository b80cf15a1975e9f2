// The host front-ends of the emulated PC: the real audio device and the terminal
// (screen and keyboard). The players install them first thing; the headless tool
// never links them.
#pragma once

void install_host_front_ends();
