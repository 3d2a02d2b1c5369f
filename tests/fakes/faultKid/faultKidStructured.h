// A C module's structured exception handler (faultKidStructured.c).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Calls f under a handler that takes any exception out of it and unwinds by the system's own
// routine: 0 when f returned, 1 when the handler took an exception.
int CallUnderStructuredHandler(void (*f)(void));

#ifdef __cplusplus
}
#endif
