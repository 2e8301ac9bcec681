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

/* void host_dispose_call(const void* object, DisposeProbe* probe)
 *   What a runtime that owns its exception objects does at the end of its
 *   handler: calls the function at [[object] - 8] with the object in RCX and
 *   RDX = 1. RBX RBP RDI RSI R12-R15 and XMM6-XMM15 are loaded from the probe
 *   first; RSP before and after the call and those registers after it go to
 *   the probe.
 *   Probe: 0 RSP before, 8 RSP after, 16 before[8], 80 after[8],
 *   144 xmm before[10], 304 xmm after[10]. */
    .globl  host_dispose_call
    .def    host_dispose_call; .scl 2; .type 32; .endef
    .seh_proc host_dispose_call
host_dispose_call:
    pushq   %rbx
    .seh_pushreg %rbx
    pushq   %rbp
    .seh_pushreg %rbp
    pushq   %rdi
    .seh_pushreg %rdi
    pushq   %rsi
    .seh_pushreg %rsi
    pushq   %r12
    .seh_pushreg %r12
    pushq   %r13
    .seh_pushreg %r13
    pushq   %r14
    .seh_pushreg %r14
    pushq   %r15
    .seh_pushreg %r15
    subq    $200, %rsp              /* shadow space, then XMM6-XMM15 kept */
    .seh_stackalloc 200
    .seh_endprologue
    movdqu  %xmm6, 32(%rsp)
    movdqu  %xmm7, 48(%rsp)
    movdqu  %xmm8, 64(%rsp)
    movdqu  %xmm9, 80(%rsp)
    movdqu  %xmm10, 96(%rsp)
    movdqu  %xmm11, 112(%rsp)
    movdqu  %xmm12, 128(%rsp)
    movdqu  %xmm13, 144(%rsp)
    movdqu  %xmm14, 160(%rsp)
    movdqu  %xmm15, 176(%rsp)
    movq    %rdx, host_dispose_probe(%rip)
    movq    %rsp, 0(%rdx)
    movq    16(%rdx), %rbx
    movq    24(%rdx), %rbp
    movq    32(%rdx), %rdi
    movq    40(%rdx), %rsi
    movq    48(%rdx), %r12
    movq    56(%rdx), %r13
    movq    64(%rdx), %r14
    movq    72(%rdx), %r15
    movdqu  144(%rdx), %xmm6
    movdqu  160(%rdx), %xmm7
    movdqu  176(%rdx), %xmm8
    movdqu  192(%rdx), %xmm9
    movdqu  208(%rdx), %xmm10
    movdqu  224(%rdx), %xmm11
    movdqu  240(%rdx), %xmm12
    movdqu  256(%rdx), %xmm13
    movdqu  272(%rdx), %xmm14
    movdqu  288(%rdx), %xmm15
    movq    (%rcx), %rax            /* the type table */
    movq    -8(%rax), %rax          /* its dispose entry */
    movl    $1, %edx
    call    *%rax
    movq    host_dispose_probe(%rip), %r11
    movq    %rsp, 8(%r11)
    movq    %rbx, 80(%r11)
    movq    %rbp, 88(%r11)
    movq    %rdi, 96(%r11)
    movq    %rsi, 104(%r11)
    movq    %r12, 112(%r11)
    movq    %r13, 120(%r11)
    movq    %r14, 128(%r11)
    movq    %r15, 136(%r11)
    movdqu  %xmm6, 304(%r11)
    movdqu  %xmm7, 320(%r11)
    movdqu  %xmm8, 336(%r11)
    movdqu  %xmm9, 352(%r11)
    movdqu  %xmm10, 368(%r11)
    movdqu  %xmm11, 384(%r11)
    movdqu  %xmm12, 400(%r11)
    movdqu  %xmm13, 416(%r11)
    movdqu  %xmm14, 432(%r11)
    movdqu  %xmm15, 448(%r11)
    movq    0(%r11), %rsp
    movdqu  32(%rsp), %xmm6
    movdqu  48(%rsp), %xmm7
    movdqu  64(%rsp), %xmm8
    movdqu  80(%rsp), %xmm9
    movdqu  96(%rsp), %xmm10
    movdqu  112(%rsp), %xmm11
    movdqu  128(%rsp), %xmm12
    movdqu  144(%rsp), %xmm13
    movdqu  160(%rsp), %xmm14
    movdqu  176(%rsp), %xmm15
    addq    $200, %rsp
    popq    %r15
    popq    %r14
    popq    %r13
    popq    %r12
    popq    %rsi
    popq    %rdi
    popq    %rbp
    popq    %rbx
    ret
    .seh_endproc

    .bss
    .p2align 3
host_dispose_probe:
    .space  8
