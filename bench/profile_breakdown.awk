# Sorts the samples of `perf script -F comm,pid,ip,sym,dso` (with call
# chains) that belong to the sweeps whose process ids are listed in PIDS
# into what they were spent on, and prints one line per share:
#   share SAMPLES MICROSECONDS_PER_SWEEP PERCENT
#   awk -v pids=FILE -v program=NAME -v rate=HZ -v start_up=REGEX -f profile_breakdown.awk SCRIPT
# (SCRIPT with names not demangled: the command's own are mangled C++)
# A sample counts from the exec of the program on (the shell it was
# started by is not the command), and falls to the first share below whose
# pattern one of its frames matches; user-space samples by their library.

function share(name, pattern) {
    names[++count] = name
    patterns[count] = pattern
}

BEGIN {
    while ((getline p < pids) > 0) {
        ours[p] = 1
        ++sweeps
    }
    comm_of_program = substr(program, 1, 15)
    share("seccomp filter, each call", " (__secure_computing|__seccomp_filter|seccomp_run_filters|seccomp_cache_check_allow|populate_seccomp_data) ")
    share("seccomp filter, installing it", " (do_seccomp|seccomp_prepare_filter|seccomp_attach_filter) ")
    share("socket filters, attaching (JIT)", " (sk_attach_filter|sk_reuseport_attach_filter|bpf_prog_create_from_user|sk_filter_release_rcu|__sk_filter_charge) ")
    share("socket filters, each arrival", " (sk_filter_trim_cap|bpf_prog_run_generic_xdp|___bpf_prog_run|__bpf_prog_run32|bpf_prog_[0-9a-f]+(_F)?) ")
    share("stamping check (loopback UDP)", " (udp_sendmsg|udp_recvmsg|udpv6_sendmsg|udp_lib_get_port|udp_v4_get_port|udp_lib_close|udp_destroy_sock|udp_init_sock|__x64_sys_getsockname|__x64_sys_nanosleep|hrtimer_nanosleep|net_enable_timestamp) ")
    share("transmit stamps: made at send", " (__skb_tstamp_tx|skb_tstamp_tx|__skb_complete_tx_timestamp|skb_complete_tx_timestamp|sock_queue_err_skb|sk_error_report|sock_def_error_report) ")
    share("transmit stamps: read off the error queue", " (ip_recv_error|ipv6_recv_error|sock_dequeue_err_skb|sock_recv_errqueue) ")
    share("echo replies made by the hosts", " (icmp_echo|icmp_reply|icmpv6_echo_reply|icmp6_send) ")
    share("receive: delivery to the raw socket", " (raw_local_deliver|raw_v4_input|raw_rcv|raw_rcv_skb|rawv6_rcv|ipv6_raw_deliver|sock_queue_rcv_skb_reason|__sock_queue_rcv_skb) ")
    share("receive: the test network (softirq)", " (net_rx_action|__do_softirq|handle_softirqs|do_softirq|process_backlog|__netif_receive_skb) ")
    share("receive: recvmmsg and recv", " (__sys_recvmmsg|__x64_sys_recvmmsg|__x64_sys_recvfrom|__x64_sys_recvmsg|__sys_recvfrom) ")
    share("send: sendmmsg or sendto to the device", " (__sys_sendmmsg|__x64_sys_sendmmsg|__x64_sys_sendmsg|__x64_sys_sendto) ")
    share("poll", " (do_sys_poll|__x64_sys_poll|__x64_sys_ppoll) ")
    share("write of the results", " (ksys_write|__x64_sys_write|__x64_sys_writev) ")
    share("start: execve", " (__x64_sys_execve|do_execveat_common|bprm_execve|load_elf_binary) ")
    share("exit and closing", " (do_exit|do_group_exit|__x64_sys_exit_group|exit_mmap|__x64_sys_close|__fput|task_work_run) ")
    share("set-up calls (sockets, privilege, mmap)", " (__x64_sys_socket|__x64_sys_setsockopt|__x64_sys_bind|__x64_sys_mmap|__x64_sys_mprotect|__x64_sys_munmap|__x64_sys_brk|__x64_sys_openat|__x64_sys_read|__x64_sys_pread64|__x64_sys_prctl|__x64_sys_capset|__x64_sys_setuid|__x64_sys_setgid|__x64_sys_setgroups|__x64_sys_getrandom|__x64_sys_fcntl|__x64_sys_newfstatat|__x64_sys_access|__x64_sys_arch_prctl|__x64_sys_prlimit64|__x64_sys_rseq|__x64_sys_set_robust_list|__x64_sys_set_tid_address|__x64_sys_getsockopt|__x64_sys_ioctl) ")
    share("page faults", " (asm_exc_page_fault|exc_page_fault|do_user_addr_fault|handle_mm_fault) ")
    share("interrupts and scheduling", " (asm_sysvec_[a-z_]+|sysvec_[a-z_]+|asm_common_interrupt|schedule|__schedule|irqentry_exit_to_user_mode) ")
    # START_UP: the C library's start-up in a static executable, by name.
    user_loader = "user: start-up (loader or relocation, CPU)"
    user_libc = "user: C library"
    user_vdso = "user: clock readings (vDSO)"
    user_own = "user: the command's own code"
    other = "other kernel"
}

function tally(    name, i) {
    if (!counted)
        return
    if (leaf_dso ~ /ld-linux/)
        name = user_loader
    else if (leaf_dso ~ /libc\.so/)
        name = user_libc
    else if (leaf_dso ~ /vdso/)
        name = user_vdso
    else if (leaf_dso !~ /kernel/ && leaf_dso != "" && leaf_sym ~ start_up)
        name = user_loader
    else if (leaf_dso !~ /kernel/ && leaf_dso != "" && leaf_sym !~ /^(_Z|main$|\[unknown\]$)/)
        name = user_libc
    else if (leaf_dso !~ /kernel/ && leaf_dso != "")
        name = user_own
    else {
        name = other
        for (i = 1; i <= count; ++i)
            if (stack ~ patterns[i]) {
                name = names[i]
                break
            }
    }
    samples[name]++
    ++total
}

/^[^\t]/ {
    tally()
    counted = 0
    stack = " "
    leaf_dso = ""
    for (i = NF; i >= 1; --i)
        if ($i ~ /^[0-9]+$/) {
            pid = $i
            break
        }
    comm = $1
    counted = (pid in ours)
    next
}

/^\t/ {
    if (leaf_dso == "") {
        leaf_dso = $NF
        leaf_sym = $2
        if (leaf_dso == "([unknown])" && NF >= 3)
            leaf_dso = "(user)"
    }
    stack = stack $2 " "
    next
}

/^$/ {
    # Before the exec the process is the shell that started the program.
    if (counted && comm != comm_of_program && stack !~ / (do_execveat_common|bprm_execve) /)
        counted = 0
    tally()
    counted = 0
}

END {
    tally()
    printf "%-48s %8s %10s %7s\n", "share", "samples", "us/sweep", "%"
    for (i = 1; i <= count; ++i)
        line(names[i])
    line(other)
    line(user_loader)
    line(user_libc)
    line(user_vdso)
    line(user_own)
    printf "%-48s %8d %10.1f %7.1f\n", "total (" sweeps " sweeps)", total,
        total / rate * 1e6 / sweeps, 100
}

function line(name) {
    printf "%-48s %8d %10.1f %7.1f\n", name, samples[name], samples[name] / rate * 1e6 / sweeps,
        total ? 100 * samples[name] / total : 0
}
