# CPack runs this after staging the bundle and before making the disk image: with a signing identity in
# MACOS_SIGNING_IDENTITY (the CI job's secret) the staged app is signed for notarization (hardened runtime,
# secure time stamp); without one the image holds the unsigned app, as a local build does.
set(_identity "$ENV{MACOS_SIGNING_IDENTITY}")
if(_identity STREQUAL "")
  message(STATUS "No MACOS_SIGNING_IDENTITY: the disk image holds an unsigned app")
  return()
endif()
file(GLOB_RECURSE _plists "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.app/Contents/Info.plist")
if(NOT _plists)
  message(FATAL_ERROR "no app bundle staged under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(_plist ${_plists})
  get_filename_component(_app "${_plist}/../.." ABSOLUTE)
  set(_keychain_args)
  if(NOT "$ENV{SIGNING_KEYCHAIN}" STREQUAL "")
    set(_keychain_args --keychain "$ENV{SIGNING_KEYCHAIN}")
  endif()
  execute_process(
    COMMAND codesign --force --options runtime --timestamp --sign "${_identity}" ${_keychain_args} "${_app}"
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "codesign failed for ${_app}")
  endif()
  execute_process(COMMAND codesign --verify --strict --verbose=2 "${_app}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "the signature of ${_app} does not verify")
  endif()
endforeach()
