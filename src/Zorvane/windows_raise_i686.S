/* zorvane_raise(EXCEPTION_RECORD* record), cdecl, never returns.
 *
 * Completes the record with the raise point (the return address into the
 * export that called it) and the export's register state, then enters
 * RtlRaiseException with that same return address on the stack, as if the
 * export had called it directly. RtlRaiseException stores its return address
 * as ExceptionAddress, so ExceptionAddress equals parameter 0, and nothing of
 * this stub is on the stack when the host's handlers run.
 *
 * Offsets in EXCEPTION_RECORD (checked in windows_error.cpp):
 *   12 ExceptionAddress, 20 + 4*i ExceptionInformation[i]. */
    .text
    .globl  _zorvane_raise
    .def    _zorvane_raise; .scl 2; .type 32; .endef
_zorvane_raise:
    movl    4(%esp), %ecx           /* record */
    movl    (%esp), %eax            /* raise point */
    movl    %eax, 12(%ecx)          /* ExceptionAddress */
    movl    %eax, 20(%ecx)          /* [0] */
    movl    %ebx, 28(%ecx)          /* [2] */
    movl    %esi, 32(%ecx)          /* [3] */
    movl    %edi, 36(%ecx)          /* [4] */
    movl    %ebp, 40(%ecx)          /* [5] */
    leal    4(%esp), %eax
    movl    %eax, 44(%ecx)          /* [6] ESP at the raise point */
    /* Our argument slot becomes RtlRaiseException's (stdcall, one argument);
     * [esp] is still the raise point. */
    movl    %ecx, 4(%esp)
    jmp     *__imp__RtlRaiseException@4

/* zorvane_dispose: the dispose entry of the error object's type window (see
 * windows_error.cpp). A host runtime calls it with the object in EAX and 1 in
 * EDX and nothing on the stack; it changes nothing and removes nothing. */
    .globl  _zorvane_dispose
    .def    _zorvane_dispose; .scl 2; .type 32; .endef
_zorvane_dispose:
    ret
