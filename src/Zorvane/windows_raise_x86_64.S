/* zorvane_raise(EXCEPTION_RECORD* record), x64 convention, never returns.
 *
 * Completes the record's parameters with the raise point (the return address
 * into the export that called it) and the export's register state, then
 * jumps to kernel32's RaiseException with the record's code, flags and
 * parameters in its argument registers and the stack exactly as the export's
 * call left it: RaiseException sees the raise point as its return address
 * (so does a tracker that hooks it), and the system unwinds from there with
 * the export's own unwind data; the export's call reserved the home space
 * RaiseException may write. The stub changes no stack and no non-volatile
 * register, so it needs no unwind data of its own and is never on the stack
 * when handlers run: the failed call raises this one exception and no other.
 *
 * Offsets in EXCEPTION_RECORD (checked in windows_error.cpp):
 *   0 ExceptionCode, 4 ExceptionFlags, 24 NumberParameters,
 *   32 + 8*i ExceptionInformation[i]. */
    .text
    .globl  zorvane_raise
    .def    zorvane_raise; .scl 2; .type 32; .endef
zorvane_raise:
    movq    (%rsp), %rax            /* raise point */
    movq    %rax, 32(%rcx)          /* [0] */
    movq    %rbx, 48(%rcx)          /* [2] */
    movq    %rsi, 56(%rcx)          /* [3] */
    movq    %rdi, 64(%rcx)          /* [4] */
    movq    %rbp, 72(%rcx)          /* [5] */
    leaq    8(%rsp), %rax
    movq    %rax, 80(%rcx)          /* [6] RSP at the raise point */
    /* RaiseException(code, flags, count, parameters). */
    leaq    32(%rcx), %r9
    movl    24(%rcx), %r8d
    movl    4(%rcx), %edx
    movl    (%rcx), %ecx
    jmp     *__imp_RaiseException(%rip)

/* zorvane_dispose: the dispose entry of the error object's type window (see
 * windows_error.cpp). A host runtime calls it with the object in RCX and 1 in
 * RDX; it changes nothing. A leaf that leaves RSP alone needs no unwind data. */
    .globl  zorvane_dispose
    .def    zorvane_dispose; .scl 2; .type 32; .endef
zorvane_dispose:
    ret
