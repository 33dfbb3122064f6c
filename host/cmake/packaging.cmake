# Installation in the standard freedesktop places, and the Debian package.
#   cmake --install build/host --prefix ~/.local    (a per-user install)
#   cpack --config build/host/CPackConfig.cmake     (tessary_<version>_<arch>.deb)
set(TESSARY_APP_ID app.tessary.Tessary)
set(TESSARY_ICON_SVG "${CMAKE_CURRENT_SOURCE_DIR}/../web/static/public/app-icons/icon-512x512.svg")
set(TESSARY_PACKAGE_MAINTAINER "Tessary" CACHE STRING "Maintainer field of the Debian package")

# Icons at the freedesktop sizes, rendered from the app icon's SVG.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_files "")
foreach(size 16 24 32 48 64 128 256 512)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}")
  set(png "${dir}/${TESSARY_APP_ID}.png")
  add_custom_command(
    OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND "${RSVG_CONVERT}" --width ${size} --height ${size} --output "${png}" "${TESSARY_ICON_SVG}"
    DEPENDS "${TESSARY_ICON_SVG}"
    VERBATIM)
  list(APPEND icon_files "${png}")
  install(FILES "${png}" DESTINATION "share/icons/hicolor/${size}x${size}/apps")
endforeach()
add_custom_target(tessary-icons ALL DEPENDS ${icon_files})
install(FILES "${TESSARY_ICON_SVG}" DESTINATION share/icons/hicolor/scalable/apps RENAME "${TESSARY_APP_ID}.svg")

install(TARGETS tessary RUNTIME DESTINATION bin)
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/${TESSARY_APP_ID}.desktop" DESTINATION share/applications)
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/packaging/${TESSARY_APP_ID}.metainfo.xml" DESTINATION share/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessary)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Chart fertility cycles by the Creighton Model")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessary records one observation a day and works out cycles, Peak Days and stamps, shown as a chart, a calendar, a day view and cycle statistics. Everything stays on the device and works offline.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSARY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(TESSARY_BUILD_TESTS)
  add_test(NAME packaging
           COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/packaging_test.sh" "${CMAKE_BINARY_DIR}")
  set_tests_properties(packaging PROPERTIES TIMEOUT 300)
endif()
