# The in-process simulator fixture (header only). The benchmarks use it too,
# also in a build without the tests, so it is defined in this file of its own.
add_library(th_testsupport_sim INTERFACE)
target_include_directories(th_testsupport_sim INTERFACE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(th_testsupport_sim INTERFACE th_sim)
