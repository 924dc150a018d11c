include(GoogleTest)

# zolvane_module_tests(DIR <dir> LIBS <targets...> [QT])
# Every *_test.cpp file in DIR becomes one test program, linked with LIBS and
# registered with CTest case by case. QT gives the program a main() that makes
# a QCoreApplication on the offscreen platform, for tests that need an event loop.
function(zolvane_module_tests)
  cmake_parse_arguments(ARG "QT;GUI" "DIR" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS "${ARG_DIR}/*_test.cpp")
  foreach(t IN LISTS _tests)
    get_filename_component(name "${t}" NAME_WE)
    add_executable(${name} "${t}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} zolvane_test_support zolvane_warnings GTest::gtest GTest::gmock)
    if(ARG_GUI)
      target_link_libraries(${name} PRIVATE zolvane_test_main_gui)
    elseif(ARG_QT)
      target_link_libraries(${name} PRIVATE zolvane_test_main_qt)
    else()
      target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
  endforeach()
endfunction()
