/* libhookrec: the recorder that programs instrumented by hookgen link against.
 *
 * Every instrumented function calls DbxEnterFunc with its own name when its body begins and
 * DbxExitFunc with the value that call returned before every way out of the body. Each call
 * appends one 8-byte record to KALVORN.DBX in the current directory, and every new name one
 * 32-byte slot to KALVORN.NMS (the layout is in trace_format.h and docs/trace-format.md).
 * The files are opened by the first DbxEnterFunc call of the process.
 *
 * Thread safety: both functions may be called from any thread at any time, and from signal
 * handlers (they are async-signal-safe). A call made by a signal handler while its thread is
 * inside the recorder records nothing (DbxEnterFunc returns 0).
 *
 * Ownership: Name is only read, during the call; the recorder keeps its own copy of the
 * first 31 bytes. Nothing is ever returned to free. The recorder prints nothing, reports no
 * error and leaves errno as it found it.
 */
#ifndef HOOKREC_H_
#define HOOKREC_H_

#ifdef __cplusplus
extern "C" {
#endif

/* Records the entry into the function called Name and returns the name's index (1..65535),
 * or 0 when no index could be given. */
unsigned int DbxEnterFunc(char* Name);

/* Records the exit from the function whose DbxEnterFunc call returned the argument. */
void DbxExitFunc(unsigned int);

#ifdef __cplusplus
}
#endif

#endif /* HOOKREC_H_ */
