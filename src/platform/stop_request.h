// Requests from the host to end the program: SIGTERM, SIGHUP and a terminal that is gone
// (its input at an end while SIGHUP is ignored, as under nohup). The program registers
// one routine that shuts it down in order; the keyboard and timer services, which the
// program calls between its operations, run that routine once a request has arrived,
// as DOS ran the Ctrl-C handler from inside its console calls. SIGINT is ignored while
// a routine is registered: in the raw terminal Ctrl-C is an ordinary key.
#pragma once

#include "platform/cpu.h"

// Installs the signal handlers and makes `routine` the one the services run; the
// routine must not return (it ends the process). nullptr withdraws it: later requests
// are only noted.
void set_stop_routine(InterruptRoutine routine);

// The host front-end's own request, taken the same way as a signal's: the program
// stops in order and ends with `status`. A signal that came first keeps its status.
void request_stop(int status);

// Runs the routine if a request came in since the handlers were installed.
void deliver_stop_request();

// The exit status a program stopped by the host ends with: 128 plus the signal's
// number, as shells report it, or the status request_stop named; 0 while no request
// has arrived.
int stop_request_status();

// Power-on: no request pending, no routine (the handlers stay installed).
void stop_request_reset();
