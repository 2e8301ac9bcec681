/* zorvane_raise(EXCEPTION_RECORD* record), x64 convention, never returns.
 *
 * Completes the record with the raise point (the return address into the
 * export that called it) and the export's register state, then jumps to
 * RtlRaiseException with the stack exactly as the export's call left it:
 * RtlRaiseException sees the raise point as its return address, stores it as
 * ExceptionAddress and unwinds from there with the export's own unwind data.
 * The stub changes no stack and no non-volatile register, so it needs no
 * unwind data of its own and is never on the stack when handlers run.
 *
 * Offsets in EXCEPTION_RECORD (checked in windows_error.cpp):
 *   16 ExceptionAddress, 32 + 8*i ExceptionInformation[i]. */
    .text
    .globl  zorvane_raise
    .def    zorvane_raise; .scl 2; .type 32; .endef
zorvane_raise:
    movq    (%rsp), %rax            /* raise point */
    movq    %rax, 16(%rcx)          /* ExceptionAddress */
    movq    %rax, 32(%rcx)          /* [0] */
    movq    %rbx, 48(%rcx)          /* [2] */
    movq    %rsi, 56(%rcx)          /* [3] */
    movq    %rdi, 64(%rcx)          /* [4] */
    movq    %rbp, 72(%rcx)          /* [5] */
    leaq    8(%rsp), %rax
    movq    %rax, 80(%rcx)          /* [6] RSP at the raise point */
    jmp     *__imp_RtlRaiseException(%rip)

/* zorvane_dispose: the dispose entry of the error object's type window (see
 * windows_error.cpp). A host runtime calls it with the object in RCX and 1 in
 * RDX; it changes nothing. A leaf that leaves RSP alone needs no unwind data. */
    .globl  zorvane_dispose
    .def    zorvane_dispose; .scl 2; .type 32; .endef
zorvane_dispose:
    ret
