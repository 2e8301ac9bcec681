/* Calls into the DLL the way a 64-bit host does, for the tests.
 *
 * const char* host_call_measured(fn, argc, a, b, uintptr_t* sp_before, uintptr_t* sp_after)
 *   Calls fn(a, b) (argc is unused: x64 passes arguments in registers) and
 *   records RSP before and after the call.
 *
 * int host_guarded_call(fn, argc, a, b, const char** result, EXCEPTION_RECORD* caught)
 *   The same call in a function whose unwind data names host_seh_handler
 *   (tests/windows/seh_x64.cpp) as its exception handler. Returns 0 with
 *   *result on a normal return; 1 when the handler caught an exception, copied
 *   its record to *caught and unwound to host_guard_resume.
 */
    .text

    .globl  host_call_measured
    .def    host_call_measured; .scl 2; .type 32; .endef
    .seh_proc host_call_measured
host_call_measured:
    pushq   %rbx
    .seh_pushreg %rbx
    pushq   %rsi
    .seh_pushreg %rsi
    subq    $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq    %rcx, %rax
    movq    %r8, %rcx
    movq    %r9, %rdx
    movq    %rsp, %rsi              /* RSP before the call */
    call    *%rax
    movq    %rsp, %rbx              /* RSP after the return */
    movq    96(%rsp), %rcx          /* sp_before: 5th argument */
    movq    %rsi, (%rcx)
    movq    104(%rsp), %rcx         /* sp_after: 6th argument */
    movq    %rbx, (%rcx)
    addq    $40, %rsp
    popq    %rsi
    popq    %rbx
    ret
    .seh_endproc

    .globl  host_guarded_call
    .globl  host_guard_resume
    .def    host_guarded_call; .scl 2; .type 32; .endef
    .seh_proc host_guarded_call
    .seh_handler host_seh_handler, @except
host_guarded_call:
    pushq   %rbx
    .seh_pushreg %rbx
    subq    $48, %rsp               /* shadow space, then result and caught */
    .seh_stackalloc 48
    .seh_endprologue
    movq    96(%rsp), %r10          /* result: 5th argument */
    movq    %r10, 32(%rsp)
    movq    104(%rsp), %r10         /* caught: 6th argument */
    movq    %r10, 40(%rsp)
    movq    %rcx, %rax
    movq    %r8, %rcx
    movq    %r9, %rdx
    call    *%rax
    movq    32(%rsp), %rcx
    movq    %rax, (%rcx)
    xorl    %eax, %eax
    jmp     1f
host_guard_resume:                  /* RtlUnwindEx lands here, RAX = 1 */
    movl    $1, %eax
1:  nop
    addq    $48, %rsp
    popq    %rbx
    ret
    .seh_endproc
