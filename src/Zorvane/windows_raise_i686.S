/* zorvane_raise(EXCEPTION_RECORD* record), cdecl, never returns.
 *
 * Completes the record's parameters with the raise point (the return address
 * into the export that called it) and the export's register state, then
 * enters kernel32's RaiseException with the record's code, flags and
 * parameters, and with the raise point as its return address, as if the
 * export had called it directly: a tracker that hooks RaiseException finds
 * the export as its caller. The arguments go below the stub's own return
 * address, so the export's frame (which may hold the record) is not touched.
 * x86 exceptions are dispatched along the chain of frame-based handlers,
 * which this stub is not on.
 *
 * Offsets in EXCEPTION_RECORD (checked in windows_error.cpp):
 *   0 ExceptionCode, 4 ExceptionFlags, 16 NumberParameters,
 *   20 + 4*i ExceptionInformation[i]. */
    .text
    .globl  _zorvane_raise
    .def    _zorvane_raise; .scl 2; .type 32; .endef
_zorvane_raise:
    movl    4(%esp), %ecx           /* record */
    movl    (%esp), %eax            /* raise point */
    movl    %eax, 20(%ecx)          /* [0] */
    movl    %ebx, 28(%ecx)          /* [2] */
    movl    %esi, 32(%ecx)          /* [3] */
    movl    %edi, 36(%ecx)          /* [4] */
    movl    %ebp, 40(%ecx)          /* [5] */
    leal    4(%esp), %edx
    movl    %edx, 44(%ecx)          /* [6] ESP at the raise point */
    /* RaiseException(code, flags, count, parameters), stdcall. */
    leal    20(%ecx), %edx
    pushl   %edx
    pushl   16(%ecx)
    pushl   4(%ecx)
    pushl   (%ecx)
    pushl   %eax
    jmp     *__imp__RaiseException@16

/* zorvane_dispose: the dispose entry of the error object's type window (see
 * windows_error.cpp). A host runtime calls it with the object in EAX and 1 in
 * EDX and nothing on the stack; it changes nothing and removes nothing. */
    .globl  _zorvane_dispose
    .def    _zorvane_dispose; .scl 2; .type 32; .endef
_zorvane_dispose:
    ret
