// The program-start state of every subsystem, in one place: start-up, the headless
// tool and the tests call it after the PC is powered on and before memory is claimed.
#pragma once

#include <cstdint>

// Every subsystem's globals to their program-start values; `default_rate` is the
// build's sampling rate.
void reset_program_state(uint16_t default_rate);
