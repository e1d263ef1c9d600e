#pragma once

namespace vendrel::rpc::protocol {

// Whether this processor runs AVX2 instructions; asked once.
inline bool processor_has_avx2()
{
#if defined(__x86_64__)
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
#else
    return false;
#endif
}

} // namespace vendrel::rpc::protocol
