# Fuzzing with libFuzzer (KIT_FUZZ=ON, clang only). Every library of the tree is built with
# coverage instrumentation and the sanitizers; each fuzz folder adds its targets with
# kit_add_fuzzer. scripts/fuzz builds and runs them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KIT_FUZZ=ON needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# One line per target for scripts/fuzz: name, seed corpus, dictionary ("-" when none).
set(KIT_FUZZ_MANIFEST ${CMAKE_BINARY_DIR}/fuzz/targets.tsv)
file(WRITE ${KIT_FUZZ_MANIFEST} "")
add_custom_target(kit_fuzzers)

# kit_add_fuzzer(NAME SEED seed SOURCES... [LIBS libs...])
# One libFuzzer executable, build/fuzz/NAME. Its seed corpus is the folder corpus/<seed> and its
# dictionary the file <seed>.dict (when present), both beside the calling CMakeLists.txt.
function(kit_add_fuzzer name)
  cmake_parse_arguments(F "" "SEED" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES} ${F_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(kit_fuzzers ${name})
  set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEED}.dict)
  if(NOT EXISTS ${dict})
    set(dict "-")
  endif()
  file(APPEND ${KIT_FUZZ_MANIFEST} "${name}\t${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_SEED}\t${dict}\n")
endfunction()
