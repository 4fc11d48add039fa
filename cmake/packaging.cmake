# Installation (`cmake --install`) and the Debian package (`cpack -G DEB`).
# Everything the desktop needs to know about Ondrel lives in packaging/.

include(GNUInstallDirs)

set(ONDREL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS ondrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# "Firewall blocks": the helper that runs as root, where no user runs it by
# mistake, and the polkit action through which pkexec starts it for Ondrel.
install(TARGETS ondrel-firewall RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/ondrel)
# polkit reads actions from /usr/share only, so the action names the helper
# where the package puts it.
set(ONDREL_FIREWALL_HELPER_INSTALLED /usr/${CMAKE_INSTALL_LIBEXECDIR}/ondrel/ondrel-firewall)
configure_file(${ONDREL_PACKAGING_DIR}/org.ondrel.firewall.policy.in
               ${CMAKE_CURRENT_BINARY_DIR}/org.ondrel.firewall.policy @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/org.ondrel.firewall.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
install(FILES ${ONDREL_PACKAGING_DIR}/ondrel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ONDREL_PACKAGING_DIR}/ondrel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${ONDREL_PACKAGING_DIR}/ondrel.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The licence of Ondrel, and of the location data it reads (not shipped here).
install(FILES ${ONDREL_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages are installed compressed; -n keeps the archive free of the build
# time, so that two builds of the same page give the same bytes.
find_program(ONDREL_GZIP gzip REQUIRED)
set(ONDREL_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/ondrel.1.gz)
add_custom_command(
    OUTPUT ${ONDREL_MAN_PAGE}
    COMMAND sh -c "\"$0\" -9 -n -c \"$1\" > \"$2\"" ${ONDREL_GZIP}
            ${ONDREL_PACKAGING_DIR}/ondrel.1 ${ONDREL_MAN_PAGE}
    DEPENDS ${ONDREL_PACKAGING_DIR}/ondrel.1
    VERBATIM)
add_custom_target(ondrel_man_page ALL DEPENDS ${ONDREL_MAN_PAGE})
install(FILES ${ONDREL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ondrel)
set(CPACK_PACKAGE_VENDOR "The Ondrel developers")
set(CPACK_PACKAGE_CONTACT "The Ondrel developers <maintainers@ondrel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watch the sockets of an I2P router and remember its peers")
set(CPACK_PACKAGE_DESCRIPTION
    "Ondrel reads the socket table of the workstation (ss, or netstat), keeps the sockets
that look like I2P traffic and shows them live in one window: a connection table
with filters and sorting, six statistics, a table of peers and an event log. Every
connection and peer it has seen is remembered across restarts in JSON files under
~/.local/share/ondrel. Peers can be marked observe, redirect or block; the owners of
a blocked peer's sockets can be sent SIGTERM, and the blocklist can be kept in an
nftables table of Ondrel's own by a small helper run through pkexec. Ondrel
intercepts no packets.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# dpkg-shlibdeps derives the libraries the binary links (Qt 6 Core, Gui, Charts, D-Bus and
# Widgets, Boost.JSON, libloc, the C and C++ run-times) with their minimum versions.
# What it cannot see is listed here: Qt's SVG plugins, loaded at run time, draw
# the window icon, and the socket table comes from ss or, failing that, netstat.
# The X11 platform plugin comes with libqt6gui6 itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, iproute2 | net-tools")
# The location database; without it the peers' countries and networks show "—".
# pkexec starts the firewall helper for "Firewall blocks" (without it, only an
# Ondrel run as root can turn that on).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libloc-database, pkexec")
include(CPack)
