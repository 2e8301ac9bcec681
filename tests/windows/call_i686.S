/* Calls into the DLL the way a 32-bit host does, for the tests.
 *
 * const char* host_call_measured(fn, argc, a, b, uintptr_t* sp_before, uintptr_t* sp_after)
 *   Pushes argc (1 or 2) arguments, last first, calls fn and records ESP
 *   before the pushes and after the return: equal when fn removed exactly its
 *   own arguments (stdcall).
 *
 * int host_guarded_call(fn, argc, a, b, const char** result, EXCEPTION_RECORD* caught)
 *   The same call under a frame-based SEH handler registered on the fs:[0]
 *   chain. Returns 0 with *result on a normal return; on an exception copies
 *   the record (80 bytes) to *caught, unwinds with RtlUnwind, and returns 1.
 */
    .text

    .globl  _host_call_measured
    .def    _host_call_measured; .scl 2; .type 32; .endef
_host_call_measured:
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %esi
    pushl   %edi
    movl    %esp, %esi              /* ESP before the arguments */
    cmpl    $2, 12(%ebp)
    jne     1f
    pushl   20(%ebp)
1:  pushl   16(%ebp)
    call    *8(%ebp)
    movl    %esp, %edi              /* ESP after the return */
    movl    %esi, %esp
    movl    24(%ebp), %ecx
    movl    %esi, (%ecx)
    movl    28(%ebp), %ecx
    movl    %edi, (%ecx)
    popl    %edi
    popl    %esi
    popl    %ebp
    ret

    .globl  _host_guarded_call
    .def    _host_guarded_call; .scl 2; .type 32; .endef
_host_guarded_call:
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx                    /* -4 */
    pushl   %esi                    /* -8 */
    pushl   %edi                    /* -12 */
    /* Registration record at EBP-24: next, handler, then our EBP. */
    pushl   %ebp                    /* -16 */
    pushl   $_host_seh_handler      /* -20 */
    pushl   %fs:0                   /* -24 */
    movl    %esp, %fs:0
    cmpl    $2, 12(%ebp)
    jne     1f
    pushl   20(%ebp)
1:  pushl   16(%ebp)
    call    *8(%ebp)
    movl    24(%ebp), %ecx
    movl    %eax, (%ecx)
    xorl    %eax, %eax
    jmp     2f
host_guard_resume:                  /* from the handler, EBP restored */
    movl    $1, %eax
2:  movl    -24(%ebp), %ecx         /* unlink the registration */
    movl    %ecx, %fs:0
    leal    -12(%ebp), %esp
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret

/* EXCEPTION_DISPOSITION __cdecl handler(record, frame, context, dispatcher) */
_host_seh_handler:
    movl    4(%esp), %eax           /* record */
    testl   $6, 4(%eax)             /* EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND */
    jz      1f
    movl    $1, %eax                /* ExceptionContinueSearch */
    ret
1:  movl    8(%esp), %ebx           /* our registration record */
    movl    8(%ebx), %ebp           /* the guard's EBP */
    movl    %eax, %esi
    movl    28(%ebp), %edi          /* caught */
    movl    $20, %ecx
    cld
    rep movsl
    /* Run the handlers of the frames above ours with the unwind flag and take
     * them off the chain; RtlUnwind returns here. */
    pushl   $0                      /* ReturnValue */
    pushl   %eax                    /* ExceptionRecord */
    pushl   $0                      /* TargetIp (unused on x86) */
    pushl   %ebx                    /* TargetFrame */
    call    *__imp__RtlUnwind@16
    movl    %fs:0, %ebx             /* RtlUnwind keeps no registers; ours is on top now */
    movl    %ebx, %esp
    movl    8(%ebx), %ebp
    jmp     host_guard_resume

/* void host_dispose_call(const void* object, DisposeProbe* probe)
 *   What a runtime that owns its exception objects does at the end of its
 *   handler: calls the function at [[object] - 4] with the object in EAX,
 *   EDX = 1 and nothing on the stack. EBX ESI EDI EBP are loaded from
 *   probe->before first; ESP before and after the call and those registers
 *   after it go to the probe.
 *   Probe: 0 ESP before, 4 ESP after, 8 before[4], 24 after[4]. */
    .globl  _host_dispose_call
    .def    _host_dispose_call; .scl 2; .type 32; .endef
_host_dispose_call:
    pushl   %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movl    20(%esp), %eax          /* object */
    movl    24(%esp), %ecx          /* probe */
    movl    %ecx, host_dispose_probe
    movl    %esp, 0(%ecx)
    movl    8(%ecx), %ebx
    movl    12(%ecx), %esi
    movl    16(%ecx), %edi
    movl    20(%ecx), %ebp
    movl    (%eax), %ecx            /* the type table */
    movl    -4(%ecx), %ecx          /* its dispose entry */
    movl    $1, %edx
    call    *%ecx
    movl    host_dispose_probe, %ecx
    movl    %esp, 4(%ecx)
    movl    %ebx, 24(%ecx)
    movl    %esi, 28(%ecx)
    movl    %edi, 32(%ecx)
    movl    %ebp, 36(%ecx)
    movl    0(%ecx), %esp
    popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret

    .bss
    .p2align 2
host_dispose_probe:
    .space  4
