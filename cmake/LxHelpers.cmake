include(GoogleTest)
find_package(GTest REQUIRED)

# lx_add_subdirectories([EXCEPT folder...]): adds every direct subfolder that has a CMakeLists.txt.
function(lx_add_subdirectories)
    cmake_parse_arguments(S "" "" "EXCEPT" ${ARGN})
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    if(S_EXCEPT)
        list(REMOVE_ITEM children ${S_EXCEPT})
    endif()
    foreach(child ${children})
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
endfunction()

# lx_add_gtest(NAME LABEL label SOURCES ... LIBS ...): one GoogleTest program, its cases in CTest with a label;
# it links the shared test pieces of tests/support.
function(lx_add_gtest name)
    cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} lxtestsupport GTest::gmock GTest::gtest_main Threads::Threads)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    gtest_discover_tests(${name}
        PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
                   ENVIRONMENT "LX_LIBRARY_PATH=${LX_SIM_LIBRARY_DIR};LX_LOG_DIR=${CMAKE_BINARY_DIR}/test-logs"
        DISCOVERY_TIMEOUT 60)
endfunction()

# lx_add_fuzzer(NAME SOURCES ... LIBS ...): a libFuzzer target, built only with LX_FUZZ under clang. The
# code it links is instrumented by the LX_FUZZ options of the top-level CMakeLists.txt.
function(lx_add_fuzzer name)
    if(NOT LX_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# lx_add_benchmark(NAME SOURCES ... LIBS ...): a Google Benchmark program under bench/.
function(lx_add_benchmark name)
    if(NOT LX_BENCH)
        return()
    endif()
    find_package(benchmark REQUIRED)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
