# The program's version, read from package.json at the top of the tree: the
# one place it is written. Sets TESSARY_VERSION (X.Y.Z); a change to
# package.json reconfigures the build.
set(tessary_package_json "${CMAKE_CURRENT_LIST_DIR}/../package.json")
file(READ "${tessary_package_json}" tessary_package)
string(JSON TESSARY_VERSION GET "${tessary_package}" version)
if(NOT TESSARY_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "package.json: version must be X.Y.Z, not '${TESSARY_VERSION}'")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${tessary_package_json}")
