# Precompiled headers, one per layer, each compiled once and reused by every target of its layer
# (target_precompile_headers REUSE_FROM):
#   core  - the standard library and Qt Core most sources include: the libraries from core to model;
#   ui    - core's, and the Qt Gui and Widgets classes of most widgets: ui, dev, the program and the benchmarks;
#   tests - core's, GoogleTest and the Qt Core classes of most tests: the test programs and their support library.
# A precompiled header costs every source that starts with it a second or more (with debug information it is
# well over 100 MB), so each holds only what most of its layer's sources parse anyway; a header that makes code
# in every object (QFuture) stays out. Only system headers, never the project's, so editing a project header
# rebuilds only its users. They are named <Module/Header>: the generated header then carries no path of the
# checkout, and the compile cache serves the same precompiled header, and the objects built on it, to another
# checkout.
#
# GCC refuses a precompiled header when a macro defined at its build is undefined or different at its use, and
# accepts one defined only at its use as long as the header never reads it. So each layer's header is built with
# the fewest macros (Qt Core's, not those of Gui or Widgets, which no header of this list reads), and every
# target compiles with -pthread (see the top CMakeLists.txt). Clang refuses any difference; other compilers
# build without precompiled headers.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    option(SORVANTA_PCH "Precompiled headers shared per layer" ON)
else()
    set(SORVANTA_PCH OFF)
endif()

set(SORVANTA_PCH_CORE_HEADERS <algorithm> <functional> <memory> <optional> <vector>
    <QtCore/QByteArray> <QtCore/QHash> <QtCore/QList> <QtCore/QObject> <QtCore/QString> <QtCore/QStringList>)
set(SORVANTA_PCH_UI_HEADERS ${SORVANTA_PCH_CORE_HEADERS} <QtCore/QPointer> <QtCore/QTimer>
    <QtGui/QPainter> <QtGui/QPainterPath> <QtWidgets/QApplication> <QtWidgets/QBoxLayout> <QtWidgets/QLabel>
    <QtWidgets/QWidget>)
set(SORVANTA_PCH_TESTS_HEADERS ${SORVANTA_PCH_CORE_HEADERS} <QtCore/QCoreApplication> <QtCore/QDir>
    <QtCore/QFile> <QtCore/QTemporaryDir> <gtest/gtest.h>)

# The target that compiles one layer's header: an object library of one empty source, with Qt Core's macros and
# include folders (and those of LIBS).
function(sorvanta_pch_layer LAYER)
    cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
    set(target sorvanta_pch_${LAYER})
    set(source ${CMAKE_BINARY_DIR}/pch/${LAYER}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Compiles nothing: its target builds the ${LAYER} layer's precompiled header.\n")
    add_library(${target} OBJECT ${source})
    target_link_libraries(${target} PRIVATE Qt6::Core ${P_LIBS})
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    target_precompile_headers(${target} PRIVATE ${P_HEADERS})
endfunction()

if(SORVANTA_PCH)
    sorvanta_pch_layer(core HEADERS ${SORVANTA_PCH_CORE_HEADERS})
    sorvanta_pch_layer(ui HEADERS ${SORVANTA_PCH_UI_HEADERS})
    # GoogleTest's one macro is defined for every test program.
    sorvanta_pch_layer(tests HEADERS ${SORVANTA_PCH_TESTS_HEADERS} LIBS GTest::gtest)
endif()

# sorvanta_precompile(TARGET LAYER): TARGET's sources start with LAYER's precompiled header.
function(sorvanta_precompile TARGET LAYER)
    if(SORVANTA_PCH)
        target_precompile_headers(${TARGET} REUSE_FROM sorvanta_pch_${LAYER})
    endif()
endfunction()
