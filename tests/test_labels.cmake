# Read by ctest once the discovered GoogleTest cases are defined: labels the suites that need more
# than a unit run, so runs select them with -L / -LE instead of by name.
#   slow        many documents through the real models or the whole pipeline; the sanitizer run
#               leaves these out
#   real-model  loads the prepared text models (not the tiny test models)
# (The end-to-end suite carries the label e2e, set where it is added.)
set(qjv_slow_suites
  PreprocessPipelineSlow PpOcrRealModelsSlow PpOcrRealModelsPermitsSlow RealRunSlow
  NameRereadingSlow)
set(qjv_real_model_suites
  DependencySmoke RealLoaderStart PpOcrRealModelsSlow PpOcrRealModelsPermitsSlow RealRunSlow
  NameRereadingSlow)

foreach(qjv_list qjv_smoke_tests_TESTS qjv_core_tests_TESTS qjv_desktop_tests_TESTS)
  foreach(qjv_test IN LISTS ${qjv_list})
    # "Suite.Case", or "Prefix/Suite.Case/N" for a parameterised suite.
    string(REGEX REPLACE "^([^/.]*/)?([^/.]*)\\..*$" "\\2" qjv_suite "${qjv_test}")
    set(qjv_labels "")
    list(FIND qjv_slow_suites "${qjv_suite}" qjv_at)
    if(NOT qjv_at EQUAL -1)
      list(APPEND qjv_labels slow)
    endif()
    list(FIND qjv_real_model_suites "${qjv_suite}" qjv_at)
    if(NOT qjv_at EQUAL -1)
      list(APPEND qjv_labels real-model)
    endif()
    if(qjv_labels)
      set_tests_properties("${qjv_test}" PROPERTIES LABELS "${qjv_labels}")
    endif()
  endforeach()
endforeach()
