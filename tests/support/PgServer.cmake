# A PostgreSQL server of their own for the tests and the benchmarks of the shared chip history.
# The benchmarks are built without the tests, so they include this file themselves.
add_library(arvo_test_pg STATIC
    ${CMAKE_CURRENT_LIST_DIR}/PgServer.cpp ${CMAKE_CURRENT_LIST_DIR}/PgServer.h)
target_include_directories(arvo_test_pg PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(arvo_test_pg PUBLIC Qt6::Core Qt6::Sql)
