# Debian packages, made by `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr, one per install component:
#   libzorvane1     the shared library                                  (runtime)
#   libzorvane-dev  headers, static library, CMake package, zorvane.pc  (development)
#                   and the man pages zorvane_core(3) and zorvane(3)
#   zorvane         the command-line tool and its man page              (tool)
# and, when the build has the SQL extensions (ZORVANE_SQL):
#   postgresql-NN-zorvane   the PostgreSQL extension, for server NN         (postgresql)
#   libsqlite3-mod-zorvane  zorvane_sqlite.so in the multiarch library
#                           directory, where `.load zorvane_sqlite` finds it (sqlite)
# and, when the build has the Python module (ZORVANE_PYTHON_MODULE):
#   python3-zorvane         the module for Debian's python3                (python)
#   mariadb-plugin-zorvane  zorvane_mariadb.so in MariaDB's plugin directory,
#                           with install.sql and uninstall.sql           (mariadb)
# and, when the build has the Java binding (java/):
#   libzorvane-java  zorvane.jar in /usr/share/java and libzorvane_jni.so in
#                    the multiarch jni directory, both on the JVM's default
#                    paths                                                 (java)
# Each carries the licence as /usr/share/doc/<package>/copyright, and the
# dependencies on system libraries that dpkg-shlibdeps finds.
include(GNUInstallDirs)

set(zorvane_deb_runtime libzorvane1)
set(zorvane_deb_development libzorvane-dev)
set(zorvane_deb_tool zorvane)
foreach(component runtime development tool)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${zorvane_deb_${component}}
        RENAME copyright COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvane)
set(CPACK_PACKAGE_VENDOR "The Zorvane developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Zorvane developers <developers@zorvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool needs libzorvane.so.1, which is in no installed package while the
# packages are made: dpkg-shlibdeps finds it in the build tree and leaves it
# to the explicit dependency below.
get_target_property(zorvane_library_dir zorvane BINARY_DIR)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${zorvane_library_dir})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

# First line the summary, then the long description (CPack indents it).
string(CONCAT zorvane_description_tail
    "\nMD5 digests as 32 lowercase hex digits and single-DES (ECB) encryption of\n"
    "zero-padded texts as uppercase hex, byte for byte in the format that existing\n"
    "systems store. MD5 and single DES are legacy algorithms: this is for reading\n"
    "and writing data in this format, not for a new security design.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzorvane1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "legacy-format MD5 and DES-ECB hex text services (library)${zorvane_description_tail}")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzorvane-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libzorvane1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "legacy-format MD5 and DES-ECB hex text services (development files)${zorvane_description_tail}\n\nThis package holds the C and C++ headers, the static library, the CMake\npackage Zorvane, zorvane.pc for pkg-config and the manual pages\nzorvane_core(3) and zorvane(3).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME zorvane)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libzorvane1 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "legacy-format MD5 and DES-ECB hex text services (command-line tool)${zorvane_description_tail}\n\nThis package holds the tool zorvane and its man page.")

# The SQL extensions are configured after this file (sql/ comes later in the
# top-level list), so their packages join at the end of the configuration,
# and CPack is set up then.
function(zorvane_finish_packaging)
    if(TARGET zorvane_postgresql)
        get_target_property(pg_major zorvane_postgresql ZORVANE_PG_MAJOR)
        set(package postgresql-${pg_major}-zorvane)
        list(APPEND CPACK_COMPONENTS_ALL postgresql)
        set(CPACK_DEBIAN_POSTGRESQL_PACKAGE_NAME ${package})
        set(CPACK_DEBIAN_POSTGRESQL_PACKAGE_SECTION database)
        set(CPACK_DEBIAN_POSTGRESQL_PACKAGE_DEPENDS "postgresql-${pg_major}")
        set(CPACK_DEBIAN_POSTGRESQL_DESCRIPTION
            "legacy-format MD5 and DES-ECB hex text services (PostgreSQL ${pg_major} extension)${zorvane_description_tail}\n\nThis package holds the extension zorvane for PostgreSQL ${pg_major}: CREATE EXTENSION\nzorvane, which a database owner may run.")
        install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            RENAME copyright COMPONENT postgresql EXCLUDE_FROM_ALL)
    endif()
    if(TARGET zorvane_sqlite)
        set(package libsqlite3-mod-zorvane)
        list(APPEND CPACK_COMPONENTS_ALL sqlite)
        set(CPACK_DEBIAN_SQLITE_PACKAGE_NAME ${package})
        set(CPACK_DEBIAN_SQLITE_PACKAGE_SECTION libs)
        set(CPACK_DEBIAN_SQLITE_PACKAGE_DEPENDS "libsqlite3-0")
        set(CPACK_DEBIAN_SQLITE_DESCRIPTION
            "legacy-format MD5 and DES-ECB hex text services (SQLite extension)${zorvane_description_tail}\n\nThis package holds the loadable SQLite extension zorvane_sqlite, which\n`.load zorvane_sqlite` and sqlite3_load_extension find by its name.")
        install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            RENAME copyright COMPONENT sqlite)
    endif()
    if(TARGET zorvane_python)
        list(APPEND CPACK_COMPONENTS_ALL python)
        get_target_property(python_major zorvane_python ZORVANE_PYTHON_MAJOR)
        get_target_property(python_minor zorvane_python ZORVANE_PYTHON_MINOR)
        set(python_version ${python_major}.${python_minor})
        math(EXPR python_next "${python_minor} + 1")
        set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zorvane)
        set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
        set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
            "python3 (>= ${python_version}), python3 (<< ${python_major}.${python_next})")
        set(CPACK_DEBIAN_PYTHON_DESCRIPTION
            "legacy-format MD5 and DES-ECB hex text services (Python module)${zorvane_description_tail}\n\nThis package holds the module zorvane for Debian's python3 ${python_version}.")
    endif()
    if(TARGET zorvane_mariadb)
        set(package mariadb-plugin-zorvane)
        list(APPEND CPACK_COMPONENTS_ALL mariadb)
        set(CPACK_DEBIAN_MARIADB_PACKAGE_NAME ${package})
        set(CPACK_DEBIAN_MARIADB_PACKAGE_SECTION database)
        set(CPACK_DEBIAN_MARIADB_PACKAGE_DEPENDS "mariadb-server")
        set(CPACK_DEBIAN_MARIADB_DESCRIPTION
            "legacy-format MD5 and DES-ECB hex text services (MariaDB functions)${zorvane_description_tail}\n\nThis package holds zorvane_mariadb.so in MariaDB's plugin directory and\n/usr/share/mariadb-plugin-zorvane/install.sql, which creates its functions\n(CREATE FUNCTION ... SONAME), and uninstall.sql, which drops them.")
        install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            RENAME copyright COMPONENT mariadb EXCLUDE_FROM_ALL)
    endif()
    if(TARGET zorvane_jni)
        set(package libzorvane-java)
        list(APPEND CPACK_COMPONENTS_ALL java)
        set(CPACK_DEBIAN_JAVA_PACKAGE_NAME ${package})
        set(CPACK_DEBIAN_JAVA_PACKAGE_SECTION java)
        # The library holds the core itself: no libzorvane1 needed.
        set(CPACK_DEBIAN_JAVA_PACKAGE_DEPENDS "java17-runtime-headless")
        set(CPACK_DEBIAN_JAVA_DESCRIPTION
            "legacy-format MD5 and DES-ECB hex text services (Java binding)${zorvane_description_tail}\n\nThis package holds org.zorvane in /usr/share/java/zorvane.jar and its JNI\nlibrary libzorvane_jni.so, which the JVM finds on its default library path.")
        install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
            RENAME copyright COMPONENT java)
    endif()
    include(CPack)
endfunction()
cmake_language(DEFER CALL zorvane_finish_packaging)
