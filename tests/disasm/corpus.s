# Differential corpus: assembled, then decoded by our decoder and by the reference tool.
# Absolute memory operands of indirect branches point into the corpus itself (loaded at
# 0x20000000) so that their cells can be read.
        .intel_syntax noprefix
        .code32
        .text
start:
# ---- general purpose, every ModRM and SIB form ----
        .irp r, eax,ecx,edx,ebx,esp,ebp,esi,edi
        mov eax, \r
        mov \r, dword ptr [eax]
        add \r, dword ptr [\r]
        sub dword ptr [\r+0x12], \r
        xor \r, dword ptr [\r-0x80]
        cmp \r, dword ptr [\r+0x12345678]
        mov byte ptr [\r+0x7f], cl
        .endr
        .irp b, eax,ecx,edx,ebx,esp,ebp,esi,edi
        .irp i, eax,ecx,edx,ebx,ebp,esi,edi
        lea eax, [\b+\i]
        mov eax, [\b+\i*2+0x10]
        mov eax, [\b+\i*4+0x1000]
        mov eax, [\b+\i*8-4]
        .endr
        .endr
        .irp i, eax,ecx,edx,ebx,ebp,esi,edi
        mov eax, [\i*4+0x20000000]
        lea ecx, [\i*8]
        .endr
        mov eax, [0x20000010]
        mov eax, dword ptr ds:[0x20000010]
        mov al, byte ptr ds:[0x20000010]
        mov ds:[0x20000010], eax
        mov ds:[0x20000010], ax
        mov eax, [esp]
        mov eax, [ebp]
        mov eax, [esp+ebp*1]
        .byte 0x8b, 0x04, 0x25, 0x10, 0x00, 0x00, 0x20     # mov eax,[0x20000010] through SIB, no index
        .byte 0x8b, 0x44, 0x24, 0x08                       # mov eax,[esp+8]
        .byte 0x8b, 0x04, 0x65, 0x00, 0x00, 0x00, 0x00     # SIB index field 4 with scale: no index
# Every ModRM byte (32- and 16-bit addressing) and every SIB byte under mod 0, 1 and 2; the
# nops behind give each form the bytes it may take.
        n = 0
        .rept 256
        .byte 0x8b, n, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90
        .byte 0x67, 0x8b, n, 0x90, 0x90, 0x90, 0x90
        .byte 0x8b, 0x04, n, 0x90, 0x90, 0x90, 0x90
        .byte 0x8b, 0x44, n, 0x90
        .byte 0x8b, 0x84, n, 0x90, 0x90, 0x90, 0x90
        n = n + 1
        .endr
# ---- 16-bit addressing ----
        .irp m, [bx+si],[bx+di],[bp+si],[bp+di],[si],[di],[bx],[bp+4],[bx+si+0x1234],[di-2]
        mov ax, word ptr \m
        mov eax, dword ptr \m
        .endr
        mov ax, word ptr [0x1234]
        .byte 0x67, 0x8b, 0x06, 0x34, 0x12                 # mov eax,[0x1234] (16-bit)
        .byte 0x67, 0xa1, 0x34, 0x12                       # mov eax, moffs16
# ---- one-byte opcodes ----
        add al, 5
        add eax, 0x12345678
        add ax, 0x1234
        or cl, dl
        adc ebx, 7
        sbb dword ptr [eax], 0x12345
        and byte ptr [ecx], 0x80
        sub esi, -1
        xor ax, ax
        cmp byte ptr [edx+ecx], 3
        push es
        pop es
        push cs
        push ss
        pop ss
        push ds
        pop ds
        daa
        das
        aaa
        aas
        .irp r, eax,ecx,edx,ebx,esp,ebp,esi,edi
        inc \r
        dec \r
        push \r
        pop \r
        .endr
        inc ax
        pushad
        popad
        pusha
        bound eax, qword ptr [ecx]
        arpl word ptr [eax], bx
        arpl ax, bx
        push 0x12345678
        push -2
        push 0x10
        imul eax, ecx, 0x1234
        imul eax, dword ptr [ebx], -3
        imul ax, cx, 7
        insb
        insd
        insw
        outsb
        outsd
        test al, cl
        test dword ptr [eax], edx
        xchg cl, byte ptr [eax]
        xchg edx, dword ptr [ebx]
        mov word ptr [eax], es
        mov eax, ds
        mov es, word ptr [eax]
        mov ds, ax
        lea esi, [esi+0]
        pop dword ptr [eax]
        nop
        xchg eax, ecx
        xchg eax, edi
        xchg ax, dx
        cwde
        cbw
        cdq
        cwd
        call 0x1234:0x56789abc
        wait
        pushfd
        popfd
        sahf
        lahf
        mov al, byte ptr ds:[0x20000004]
        mov eax, dword ptr ds:[0x20000004]
        mov byte ptr ds:[0x20000004], al
        mov dword ptr ds:[0x20000004], eax
        mov ax, word ptr fs:[0x20]
        movsb
        movsd
        movsw
        cmpsb
        cmpsd
        test al, 1
        test eax, 0x10000
        stosb
        stosd
        lodsb
        lodsd
        scasb
        scasd
        rep movsb
        rep stosd
        repne scasb
        repe cmpsb
        .irp r, al,cl,dl,bl,ah,ch,dh,bh
        mov \r, 0x12
        .endr
        .irp r, eax,ecx,edx,ebx,esp,ebp,esi,edi
        mov \r, 0x12345678
        .endr
        mov cx, 0x1234
        rol byte ptr [eax], 3
        ror ecx, 5
        rcl dword ptr [ecx], 1
        rcr al, cl
        shl eax, 1
        shr edx, cl
        sar dword ptr [esi], cl
        ret 8
        ret
        les eax, [ecx]
        lds edx, [eax+4]
        mov byte ptr [eax], 0x12
        mov dword ptr [ecx+8], 0x12345678
        mov word ptr [ecx], 0x1234
        mov esi, 0
        .byte 0xc7, 0xc6, 0x78, 0x56, 0x34, 0x12           # mov esi,0x12345678 through C7
        enter 0x10, 0
        enter 0x1234, 3
        leave
        retf 4
        retf
        int3
        int 0x2e
        into
        iret
        aam
        aam 16
        aad
        aad 7
        .byte 0xd6                                         # salc
        xlatb
nearlbl:
        loopne nearlbl
        loope nearlbl
        loop fwd2
        jecxz fwd2
fwd2:
        in al, 0x60
        in eax, 0x60
        out 0x20, al
        out 0x20, eax
        in al, dx
        in eax, dx
        in ax, dx
        out dx, al
        out dx, eax
        jmp 0x1234:0x12345678
        .byte 0xf1                                         # int01
        hlt
        cmc
        test byte ptr [eax], 0x12
        not byte ptr [eax]
        neg ecx
        mul dword ptr [ebx]
        imul cl
        div dword ptr [ecx+edx*2]
        idiv esi
        test ecx, 0x1000
        clc
        stc
        cli
        sti
        cld
        std
        inc byte ptr [eax]
        dec dl
        inc dword ptr [eax]
        dec ecx
        call dword ptr [eax]
        call eax
        call fword ptr [eax]
        jmp dword ptr [ecx+4]
        jmp edx
        jmp fword ptr [ebx]
        push dword ptr [ebp-8]
        call dword ptr ds:[0x20000010]
        jmp dword ptr ds:[0x20000010]
        call dword ptr fs:[0x12345678]
        lock add dword ptr [eax], ecx
        lock xadd dword ptr [ecx], eax
        lock cmpxchg dword ptr [edx], ecx
        mov eax, fs:[0]
        mov es:[edi], al
        mov eax, cs:[eax]
        mov eax, ss:[eax]
        mov eax, gs:[eax]
        .byte 0x66, 0x66, 0x66, 0x90                      # several operand-size prefixes
        .byte 0x2e, 0x3e, 0x8b, 0x00                      # two segment prefixes
# ---- relative branches ----
back:
        jo back
        jno fwd
        jb back
        jae fwd
        je back
        jne fwd
        jbe back
        ja fwd
        js back
        jns fwd
        jp back
        jnp fwd
        jl back
        jge fwd
        jle back
        jg fwd
        .irp cc, o,no,b,ae,e,ne,be,a,s,ns,p,np,l,ge,le,g
        j\cc start
        .endr
        call back
        jmp back
        jmp fwd
        call fwd
fwd:
        jmp fwd
        .byte 0x66, 0xe9, 0x10, 0x00                      # jmp rel16
        .byte 0x66, 0xe8, 0xf0, 0xff                      # call rel16
        .byte 0x66, 0x0f, 0x84, 0x00, 0x01                # je rel16
# ---- two-byte opcodes: system and general ----
        sldt word ptr [eax]
        str ax
        lldt word ptr [ecx]
        ltr dx
        verr word ptr [eax]
        verw ax
        sgdt [eax]
        sidt [eax]
        lgdt [ecx]
        lidt [ecx]
        smsw eax
        smsw word ptr [eax]
        lmsw ax
        invlpg [eax]
        lar eax, ecx
        lsl eax, word ptr [eax]
        syscall
        clts
        sysret
        invd
        wbinvd
        femms
        mov eax, cr0
        mov cr3, eax
        mov eax, dr7
        mov dr0, ecx
        wrmsr
        rdtsc
        rdmsr
        rdpmc
        sysenter
        sysexit
        .irp cc, o,no,b,ae,e,ne,be,a,s,ns,p,np,l,ge,le,g
        cmov\cc eax, dword ptr [ecx]
        set\cc byte ptr [eax]
        set\cc cl
        .endr
        push fs
        pop fs
        push gs
        pop gs
        cpuid
        bt eax, ecx
        bts dword ptr [eax], ecx
        btr eax, 5
        btc dword ptr [ecx], 31
        bt dword ptr [eax], 3
        shld eax, ecx, 3
        shld dword ptr [eax], ecx, cl
        shrd eax, edx, 31
        shrd eax, edx, cl
        rsm
        imul eax, dword ptr [ecx]
        cmpxchg byte ptr [eax], cl
        cmpxchg ecx, edx
        lss eax, [ecx]
        lfs eax, [ecx]
        lgs eax, [ecx]
        movzx eax, byte ptr [ecx]
        movzx eax, cx
        movzx ax, cl
        movsx eax, byte ptr [ecx]
        movsx ecx, word ptr [eax+4]
        bsf eax, ecx
        bsr eax, dword ptr [edx]
        xadd byte ptr [eax], bl
        xadd eax, ecx
        cmpxchg8b qword ptr [esi]
        .irp r, eax,ecx,edx,ebx,esp,ebp,esi,edi
        bswap \r
        .endr
        nop dword ptr [eax]
        nop dword ptr [eax+eax*1+0]
        nop word ptr [eax+eax*1+0x12345678]
        prefetch byte ptr [eax]
        prefetchw byte ptr [eax]
        prefetchnta byte ptr [eax]
        prefetcht0 byte ptr [eax]
        prefetcht1 byte ptr [ecx]
        prefetcht2 byte ptr [edx]
        fxsave [eax]
        fxrstor [eax]
        ldmxcsr dword ptr [eax]
        stmxcsr dword ptr [eax]
        lfence
        mfence
        sfence
        clflush byte ptr [eax]
# ---- x87 ----
        .irp op, fadd,fmul,fcom,fcomp,fsub,fsubr,fdiv,fdivr
        \op dword ptr [eax]
        \op qword ptr [ecx+8]
        .endr
        .irp op, fadd,fmul,fsub,fsubr,fdiv,fdivr
        \op st, st(3)
        \op st(2), st
        .endr
        .irp op, faddp,fmulp,fsubp,fsubrp,fdivp,fdivrp
        \op st(4), st
        .endr
        fcom st(1)
        fcomp st(2)
        fcompp
        .irp op, fiadd,fimul,ficom,ficomp,fisub,fisubr,fidiv,fidivr
        \op dword ptr [eax]
        \op word ptr [eax]
        .endr
        fld dword ptr [eax]
        fld qword ptr [eax]
        fld tbyte ptr [eax]
        fld st(1)
        fst dword ptr [eax]
        fst qword ptr [eax]
        fst st(2)
        fstp dword ptr [eax]
        fstp qword ptr [eax]
        fstp tbyte ptr [eax]
        fstp st(3)
        fxch st(1)
        fild word ptr [eax]
        fild dword ptr [eax]
        fild qword ptr [eax]
        fist word ptr [eax]
        fist dword ptr [eax]
        fistp word ptr [eax]
        fistp dword ptr [eax]
        fistp qword ptr [eax]
        fisttp word ptr [eax]
        fisttp dword ptr [eax]
        fisttp qword ptr [eax]
        fbld tbyte ptr [eax]
        fbstp tbyte ptr [eax]
        fldenv [eax]
        fldcw word ptr [eax]
        fnstenv [eax]
        fnstcw word ptr [eax]
        frstor [eax]
        fnsave [eax]
        fnstsw word ptr [eax]
        fnstsw ax
        ffree st(2)
        fucom st(1)
        fucomp st(1)
        fucompp
        fnop
        fchs
        fabs
        ftst
        fxam
        fld1
        fldl2t
        fldl2e
        fldpi
        fldlg2
        fldln2
        fldz
        f2xm1
        fyl2x
        fptan
        fpatan
        fxtract
        fprem1
        fdecstp
        fincstp
        fprem
        fyl2xp1
        fsqrt
        fsincos
        frndint
        fscale
        fsin
        fcos
        fnclex
        fninit
        .irp op, fcmovb,fcmove,fcmovbe,fcmovu,fcmovnb,fcmovne,fcmovnbe,fcmovnu,fucomi,fcomi,fucomip,fcomip
        \op st, st(5)
        .endr
        wait
# ---- MMX ----
        .irp op, punpcklbw,punpcklwd,punpckldq,packsswb,pcmpgtb,pcmpgtw,pcmpgtd,packuswb,punpckhbw,punpckhwd,punpckhdq,packssdw,pcmpeqb,pcmpeqw,pcmpeqd,psrlw,psrld,psrlq,pmullw,psubusb,psubusw,pand,paddusb,paddusw,pandn,psraw,psrad,pmulhw,psubsb,psubsw,por,paddsb,paddsw,pxor,psllw,pslld,psllq,pmaddwd,psubb,psubw,psubd,paddb,paddw,paddd
        \op mm0, mm1
        \op mm2, [eax+ecx*4+8]
        .endr
        movd mm0, eax
        movd mm1, dword ptr [ecx]
        movd eax, mm2
        movd dword ptr [eax], mm3
        movq mm0, mm1
        movq mm2, qword ptr [eax]
        movq qword ptr [eax], mm4
        psrlw mm1, 3
        psraw mm2, 4
        psllw mm3, 5
        psrld mm1, 3
        psrad mm2, 4
        pslld mm3, 5
        psrlq mm1, 3
        psllq mm3, 5
        emms
# ---- SSE / SSE2 integer on MMX and xmm ----
        pshufw mm0, mm1, 0x1b
        pinsrw mm0, eax, 2
        pinsrw mm0, word ptr [eax], 2
        pextrw eax, mm1, 3
        pmovmskb eax, mm2
        pminub mm0, mm1
        pmaxub mm0, qword ptr [eax]
        pavgb mm0, mm1
        pavgw mm0, mm1
        pmulhuw mm0, mm1
        pminsw mm0, mm1
        pmaxsw mm0, mm1
        psadbw mm0, mm1
        maskmovq mm0, mm1
        movntq qword ptr [eax], mm0
        paddq mm0, mm1
        pmuludq mm0, mm1
        psubq mm0, mm1
        .irp op, punpcklbw,punpcklwd,punpckldq,packsswb,pcmpgtb,pcmpeqd,psrlw,pmullw,pand,pandn,pxor,por,paddq,pmuludq,psubq,paddd,pavgb,psadbw,punpcklqdq,punpckhqdq
        \op xmm0, xmm1
        \op xmm3, xmmword ptr [eax]
        .endr
        movd xmm0, eax
        movd eax, xmm1
        movq xmm0, xmm1
        movq xmm0, qword ptr [eax]
        movq qword ptr [eax], xmm2
        movdqa xmm0, xmmword ptr [eax]
        movdqa xmmword ptr [eax], xmm1
        movdqu xmm0, xmmword ptr [eax]
        movdqu xmmword ptr [eax], xmm1
        pshufd xmm0, xmm1, 0x1b
        pshuflw xmm0, xmm1, 0x1b
        pshufhw xmm0, xmmword ptr [eax], 0x1b
        psrlw xmm1, 3
        psraw xmm2, 4
        pslld xmm3, 5
        psrlq xmm1, 3
        psrldq xmm1, 8
        psllq xmm3, 5
        pslldq xmm3, 4
        pinsrw xmm0, eax, 2
        pextrw eax, xmm1, 3
        pmovmskb eax, xmm2
        maskmovdqu xmm0, xmm1
        movntdq xmmword ptr [eax], xmm0
        movdq2q mm0, xmm1
        movq2dq xmm0, mm1
        movnti dword ptr [eax], ecx
# ---- SSE / SSE2 floating point ----
        .irp op, addps,addpd,addss,addsd,mulps,mulsd,subps,subsd,minps,minss,divps,divsd,maxps,maxpd,sqrtps,sqrtsd,andps,andpd,andnps,andnpd,orps,orpd,xorps,xorpd,unpcklps,unpcklpd,unpckhps,unpckhpd,rsqrtps,rsqrtss,rcpps,rcpss
        \op xmm0, xmm1
        \op xmm2, [ebx+4]
        .endr
        movups xmm0, xmm1
        movups xmm0, xmmword ptr [eax]
        movups xmmword ptr [eax], xmm1
        movupd xmm0, xmmword ptr [eax]
        movss xmm0, dword ptr [eax]
        movss dword ptr [eax], xmm0
        movsd xmm0, qword ptr [eax]
        movsd qword ptr [eax], xmm0
        movaps xmm0, xmm1
        movaps xmmword ptr [eax], xmm1
        movapd xmm0, xmmword ptr [eax]
        movlps xmm0, qword ptr [eax]
        movlps qword ptr [eax], xmm0
        movhlps xmm0, xmm1
        movhps xmm0, qword ptr [eax]
        movhps qword ptr [eax], xmm0
        movlhps xmm0, xmm1
        movlpd xmm0, qword ptr [eax]
        movhpd xmm0, qword ptr [eax]
        cvtpi2ps xmm0, mm1
        cvtpi2pd xmm0, qword ptr [eax]
        cvtsi2ss xmm0, eax
        cvtsi2sd xmm0, dword ptr [eax]
        cvttps2pi mm0, xmm1
        cvttpd2pi mm0, xmm1
        cvttss2si eax, xmm1
        cvttsd2si eax, qword ptr [eax]
        cvtps2pi mm0, xmm1
        cvtsd2si eax, xmm1
        cvtss2si eax, dword ptr [eax]
        ucomiss xmm0, xmm1
        ucomisd xmm0, qword ptr [eax]
        comiss xmm0, xmm1
        comisd xmm0, xmm1
        movntps xmmword ptr [eax], xmm0
        movntpd xmmword ptr [eax], xmm0
        movmskps eax, xmm1
        movmskpd eax, xmm1
        cvtps2pd xmm0, xmm1
        cvtpd2ps xmm0, xmm1
        cvtss2sd xmm0, xmm1
        cvtsd2ss xmm0, qword ptr [eax]
        cvtdq2ps xmm0, xmm1
        cvtps2dq xmm0, xmm1
        cvttps2dq xmm0, xmm1
        cvttpd2dq xmm0, xmm1
        cvtpd2dq xmm0, xmm1
        cvtdq2pd xmm0, xmm1
        cmpps xmm0, xmm1, 3
        cmpeqsd xmm0, xmm1
        cmpltss xmm0, dword ptr [eax]
        shufps xmm0, xmm1, 0x44
        shufpd xmm0, xmm1, 1
# ---- SSE3 ----
        addsubpd xmm0, xmm1
        addsubps xmm0, xmm1
        haddpd xmm0, xmm1
        haddps xmm0, xmmword ptr [eax]
        hsubpd xmm0, xmm1
        hsubps xmm0, xmm1
        lddqu xmm0, [eax]
        movddup xmm0, xmm1
        movsldup xmm0, xmm1
        movshdup xmm0, xmmword ptr [eax]
# ---- 3DNow! ----
        .irp op, pi2fw,pi2fd,pf2iw,pf2id,pfnacc,pfpnacc,pfcmpge,pfmin,pfrcp,pfrsqrt,pfsub,pfadd,pfcmpgt,pfmax,pfrcpit1,pfrsqit1,pfsubr,pfacc,pfcmpeq,pfmul,pfrcpit2,pmulhrw,pswapd,pavgusb
        \op mm0, mm1
        \op mm2, qword ptr [eax+8]
        .endr
        ret
