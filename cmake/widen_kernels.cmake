# The widening kernels of qmwide: the scalar one on every target, and those
# of the target's instruction sets, each file compiled for its own set (the
# dispatch runs one only where the processor has it). Call from the
# directory whose targets build them: source file properties are kept per
# directory.
function(qm_widen_kernel_sources out_var)
  set(dir ${PROJECT_SOURCE_DIR}/widener/kernels)
  set(srcs ${dir}/byte_loop.cpp ${dir}/dispatch.cpp ${dir}/scalar.cpp)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    list(APPEND srcs ${dir}/sse4.cpp ${dir}/avx2.cpp ${dir}/avx512.cpp)
    set_source_files_properties(${dir}/sse4.cpp PROPERTIES COMPILE_OPTIONS "-msse4.1")
    set_source_files_properties(${dir}/avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2;-mbmi;-mpopcnt")
    set_source_files_properties(${dir}/avx512.cpp PROPERTIES COMPILE_OPTIONS
                                "-mavx512f;-mavx512bw;-mavx512vbmi;-mavx512vbmi2;-mpclmul;-mbmi;-mpopcnt")
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    # Advanced SIMD is part of the base aarch64 instruction set.
    list(APPEND srcs ${dir}/neon.cpp)
  endif()
  set(${out_var} ${srcs} PARENT_SCOPE)
endfunction()
