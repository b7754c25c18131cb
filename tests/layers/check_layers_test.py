#!/usr/bin/env python3
"""scripts/check-layers on a small tree of its own: the clean tree passes, and each planted breach is reported
at its line, with nothing else."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")

# A library per folder in the project's own style: every .cpp and .h below the folder, except those in a
# subfolder with a CMakeLists.txt of its own.
ROOT_LISTS = """\
function(fx_library NAME)
    cmake_parse_arguments(L "" "" "PUBLIC;PRIVATE" ${ARGN})
    set(dir ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
    foreach(list_file ${own_lists})
        get_filename_component(sub ${list_file} DIRECTORY)
        foreach(file ${files})
            string(FIND "${file}" "${sub}/" at)
            if(at EQUAL 0)
                list(REMOVE_ITEM files ${file})
            endif()
        endforeach()
    endforeach()
    add_library(${NAME} STATIC ${files})
    target_link_libraries(${NAME} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
endfunction()
"""

TESTS_LISTS = """\
function(add_unit_test NAME)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${NAME} ${T_SOURCES})
    target_link_libraries(${NAME} PRIVATE ${T_LIBS} fx_test_support)
endfunction()
"""

BENCH_LISTS = """\
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
foreach(src ${BENCH_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE fx_capture)
endforeach()
target_link_libraries(panel_bench PRIVATE fx_ui)
"""

TREE = {
    "CMakeLists.txt": ROOT_LISTS,
    "src/core/CMakeLists.txt": "fx_library(fx_core PUBLIC Qt6::Core)\n",
    "src/core/Clock.h": "#include <QString>\n",
    "src/core/Clock.cpp": '#include "Clock.h"\n',
    "src/core/store/Database.h": '#include "core/Clock.h"\n',
    "src/core/store/Database.cpp": '#include "Database.h"\n',
    "src/platform/CMakeLists.txt": "fx_library(fx_platform PUBLIC fx_core)\n",
    "src/platform/Pasteboard.h": '#include "core/Clock.h"\n',
    "src/platform/Pasteboard.cpp": '#include "platform/Pasteboard.h"\n',
    "src/platform/fake/CMakeLists.txt": "fx_library(fx_platform_fake PUBLIC fx_platform)\n",
    "src/platform/fake/FakePasteboard.h": '#include "platform/Pasteboard.h"\n',
    "src/platform/fake/FakePasteboard.cpp": '#include "FakePasteboard.h"\n',
    "src/platform/x11/CMakeLists.txt": "fx_library(fx_platform_x11 PUBLIC fx_platform)\n",
    "src/platform/x11/X11Pasteboard.h": '#include "platform/Pasteboard.h"\n',
    "src/platform/x11/X11Pasteboard.cpp": '#include "X11Pasteboard.h"\n',
    "src/media/CMakeLists.txt": "fx_library(fx_media PUBLIC fx_core)\n",
    "src/media/BlobStore.h": '#include "core/Clock.h"\n',
    "src/media/BlobStore.cpp": '#include "BlobStore.h"\n',
    "src/media/ThumbnailCache.h": '#include "core/Clock.h"\n',
    "src/media/ThumbnailCache.cpp": '#include "ThumbnailCache.h"\n',
    "src/capture/CMakeLists.txt": "fx_library(fx_capture PUBLIC fx_platform fx_media)\n",
    "src/capture/Capture.h": '#include "platform/Pasteboard.h"\n#include "media/BlobStore.h"\n',
    "src/capture/Capture.cpp": '#include "Capture.h"\n',
    "src/services/CMakeLists.txt": "",
    "src/services/sync/CMakeLists.txt": "fx_library(fx_sync PUBLIC fx_capture)\n",
    "src/services/sync/SyncEngine.h": '#include "capture/Capture.h"\n',
    "src/services/sync/SyncEngine.cpp": '#include "SyncEngine.h"\n',
    "src/services/hosting/CMakeLists.txt": "fx_library(fx_hosting PUBLIC fx_media)\n",
    "src/services/hosting/Uploader.h": '#include "media/BlobStore.h"\n',
    "src/services/hosting/Uploader.cpp": '#include "Uploader.h"\n',
    "src/model/CMakeLists.txt": "fx_library(fx_model PUBLIC fx_sync PRIVATE fx_hosting Qt6::Concurrent)\n",
    "src/model/AppModel.h": '#include "services/sync/SyncEngine.h"\n',
    # QAction is Qt Gui's in Qt 6, whatever the Widgets folder keeps for compatibility.
    "src/model/AppModel.cpp": '#include "AppModel.h"\n#include "core/store/Database.h"\n#include <QAction>\n'
    '#include "services/hosting/Uploader.h"\n',
    "src/ui/CMakeLists.txt": "fx_library(fx_ui PUBLIC fx_model fx_media Qt6::Widgets)\n",
    "src/ui/Panel.h": '#include "model/AppModel.h"\n#include "media/ThumbnailCache.h"\n#include <QWidget>\n',
    "src/ui/Panel.cpp": '#include "Panel.h"\n#include <QtWidgets/QPushButton>\n',
    "src/app/CMakeLists.txt": "add_executable(fx_app main.cpp)\n"
    "target_link_libraries(fx_app PRIVATE fx_ui fx_platform_x11)\n",
    "src/app/main.cpp": '#include "ui/Panel.h"\n#include "platform/x11/X11Pasteboard.h"\n#include <QApplication>\n',
    "tests/CMakeLists.txt": TESTS_LISTS,
    "tests/support/CMakeLists.txt": "add_library(fx_test_support STATIC Wait.h Wait.cpp)\n",
    "tests/support/Wait.h": "#include <QString>\n",
    "tests/support/Wait.cpp": '#include "Wait.h"\n',
    "tests/model/CMakeLists.txt": "file(GLOB MODEL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)\n"
    "add_unit_test(model_tests SOURCES ${MODEL_TEST_SOURCES} LIBS fx_model)\n",
    "tests/model/ModelTestSupport.h": '#include "ModelFixture.h"\n',
    "tests/model/ModelFixture.h": '#include "core/Clock.h"\n',
    # Test doubles and the test helpers need no link of their own.
    "tests/model/AppModelTest.cpp": '#include "model/AppModel.h"\n#include "ModelTestSupport.h"\n'
    '#include "support/Wait.h"\n#include "platform/fake/FakePasteboard.h"\n',
    "bench/CMakeLists.txt": BENCH_LISTS,
    "bench/capture_bench.cpp": '#include "capture/Capture.h"\n',
    "bench/panel_bench.cpp": '#include "ui/Panel.h"\n',
}

QT_HEADERS = {
    "QtCore": ["QString", "qstring.h"],
    "QtGui": ["QAction", "qaction.h"],
    "QtWidgets": ["QtWidgets", "QWidget", "QPushButton", "QApplication", "qaction.h", "qwidget.h"],
}

def first(path, line):
    """An edit: `line` becomes the first line of `path`."""
    return (path, None, line)


def swap(path, old, new):
    """An edit: `old` becomes `new` in `path`."""
    return (path, old, new)


# What is planted, the edits that plant it, and every breach expected: (path:line, words of the reason).
CASES = [
    ("a relative include of a later layer",
     [first("src/capture/Capture.cpp", '#include "../services/sync/SyncEngine.h"')],
     [("src/capture/Capture.cpp:1", "services comes after capture"),
      ("src/capture/Capture.cpp:1", "fx_capture does not link fx_sync")]),
    ("an angle-bracket include of the model in services",
     [first("src/services/sync/SyncEngine.cpp", "#include <model/AppModel.h>")],
     [("src/services/sync/SyncEngine.cpp:1", "model comes after services"),
      ("src/services/sync/SyncEngine.cpp:1", "fx_sync does not link fx_model")]),
    ("Qt Widgets by module path in model",
     [first("src/model/AppModel.cpp", "#include <QtWidgets/QWidget>")],
     [("src/model/AppModel.cpp:1", "Qt Widgets")]),
    ("Qt Widgets by class name in a core header",
     [first("src/core/Clock.h", "#include <QPushButton>")],
     [("src/core/Clock.h:1", "Qt Widgets")]),
    ("the store from ui, relative to the file",
     [first("src/ui/Panel.cpp", '#include "../core/store/Database.h"')],
     [("src/ui/Panel.cpp:1", "ui reaches the store only through the model")]),
    ("media beyond the thumbnail cache from ui",
     [first("src/ui/Panel.cpp", '#include "media/BlobStore.h"')],
     [("src/ui/Panel.cpp:1", "ui reads media through the thumbnail cache only")]),
    ("capture from ui, even where ui links it",
     [swap("src/ui/CMakeLists.txt", "fx_media Qt6", "fx_media fx_capture Qt6"),
      first("src/ui/Panel.cpp", '#include "capture/Capture.h"')],
     [("src/ui/Panel.cpp:1", "ui reaches capture only through the model"),
      ("src/ui/CMakeLists.txt:1", "fx_ui links fx_capture: ui reaches capture only through the model"),
      ("src/ui/CMakeLists.txt:1", "no header of ui includes it: link it PRIVATE")]),
    ("an X11 backend from the model",
     [first("src/model/AppModel.cpp", '#include "platform/x11/X11Pasteboard.h"')],
     [("src/model/AppModel.cpp:1", "only app builds the X11 backends"),
      ("src/model/AppModel.cpp:1", "fx_model does not link fx_platform_x11")]),
    ("a test double from production code",
     [first("src/capture/Capture.cpp", '#include "platform/fake/FakePasteboard.h"')],
     [("src/capture/Capture.cpp:1", "test doubles are for tests and benchmarks only"),
      ("src/capture/Capture.cpp:1", "fx_capture does not link fx_platform_fake")]),
    ("a test helper from production code",
     [first("src/model/AppModel.cpp", '#include "../../tests/support/Wait.h"')],
     [("src/model/AppModel.cpp:1", "production code never includes tests/")]),
    ("a test including a library its target does not link",
     [first("tests/model/AppModelTest.cpp", '#include "ui/Panel.h"')],
     [("tests/model/AppModelTest.cpp:1", "model_tests does not link fx_ui")]),
    ("a test helper header, checked for the tests that include it through another",
     [first("tests/model/ModelFixture.h", "#include <platform/x11/X11Pasteboard.h>")],
     [("tests/model/ModelFixture.h:1", "model_tests does not link fx_platform_x11")]),
    ("a test including a library its target's libraries link PRIVATE",
     [first("tests/model/AppModelTest.cpp", '#include "services/hosting/Uploader.h"')],
     [("tests/model/AppModelTest.cpp:1", "model_tests does not link fx_hosting")]),
    ("a bench made in a loop including what it does not link",
     [first("bench/capture_bench.cpp", '#include "model/AppModel.h"')],
     [("bench/capture_bench.cpp:1", "capture_bench does not link fx_model")]),
    ("a test source that no target compiles",
     [first("tests/support/Orphan.cpp", '#include "Wait.h"')],
     [("tests/support/Orphan.cpp:1", "no target compiles it")]),
    ("Qt Widgets in a settings pane's model",
     [first("src/model/settings/PaneModel.cpp", "#include <QPushButton>")],
     [("src/model/settings/PaneModel.cpp:1", "Qt Widgets are for ui and app only")]),
    ("the store's database reached from ui through a model header",
     [first("src/model/AppModel.h", '#include "core/store/Database.h"')],
     [("src/ui/Panel.h:1", "reaches src/core/store/Database.h (src/model/AppModel.h -> src/core/store/Database.h)")]),
    ("a test compiling a source file of app",
     [swap("tests/model/CMakeLists.txt", "SOURCES ${MODEL_TEST_SOURCES} LIBS fx_model",
           "SOURCES ${MODEL_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/src/app/main.cpp LIBS fx_model fx_ui fx_platform_x11")],
     [("tests/model/CMakeLists.txt:2", "model_tests compiles src/app/main.cpp")]),
    ("a bench compiling a source file of app",
     [swap("bench/CMakeLists.txt", "target_link_libraries(panel_bench PRIVATE fx_ui)",
           "target_link_libraries(panel_bench PRIVATE fx_ui fx_platform_x11)\n"
           "target_sources(panel_bench PRIVATE ${CMAKE_SOURCE_DIR}/src/app/main.cpp)")],
     [("bench/CMakeLists.txt:8", "panel_bench compiles src/app/main.cpp")]),
    ("a library linking a later layer",
     [swap("src/platform/CMakeLists.txt", "PUBLIC fx_core", "PUBLIC fx_core PRIVATE fx_media")],
     [("src/platform/CMakeLists.txt:1", "fx_platform links fx_media: media comes after platform")]),
    ("a PUBLIC link that no header includes",
     [swap("src/model/CMakeLists.txt", "PUBLIC fx_sync", "PUBLIC fx_sync fx_hosting")],
     [("src/model/CMakeLists.txt:1", "fx_model links fx_hosting: no header of model includes it: link it PRIVATE")]),
    ("a PRIVATE link that a header others include needs",
     [swap("src/capture/CMakeLists.txt", "fx_platform fx_media", "fx_platform PRIVATE fx_media")],
     [("src/capture/CMakeLists.txt:1", "src/capture/Capture.h, which other libraries include, includes it")]),
    ("Qt Widgets linked below ui",
     [swap("src/model/CMakeLists.txt", "Qt6::Concurrent", "Qt6::Concurrent Qt6::Widgets")],
     [("src/model/CMakeLists.txt:1", "fx_model links Qt6::Widgets: Qt Widgets are for ui and app only")]),
    ("a test double linked by the program",
     [swap("src/app/CMakeLists.txt", "fx_platform_x11)", "fx_platform_x11 fx_platform_fake)")],
     [("src/app/CMakeLists.txt:2", "fx_app links fx_platform_fake: test doubles are for tests and benchmarks only")]),
    ("two libraries of one layer linking each other",
     [swap("src/services/sync/CMakeLists.txt", "fx_capture)", "fx_capture PRIVATE fx_hosting)"),
      swap("src/services/hosting/CMakeLists.txt", "fx_media)", "fx_media PRIVATE fx_sync)")],
     [("src/services/sync/CMakeLists.txt:1", "fx_sync links fx_hosting: the links go round in a circle"),
      ("src/services/hosting/CMakeLists.txt:1", "fx_hosting links fx_sync: the links go round in a circle")]),
]


class CheckLayersTest(unittest.TestCase):
    def make_tree(self, edits=()):
        folder = tempfile.mkdtemp(prefix="check-layers-")
        self.addCleanup(shutil.rmtree, folder)
        self.root, self.qt = os.path.join(folder, "tree"), os.path.join(folder, "qt")
        for module, names in QT_HEADERS.items():
            os.makedirs(os.path.join(self.qt, module))
            for name in names:
                open(os.path.join(self.qt, module, name), "w").close()
        files = dict(TREE)
        for path, where, text in edits:
            old = files.get(path, "")
            if where is None:
                files[path] = text + "\n" + old
            else:
                self.assertIn(where, old)
                files[path] = old.replace(where, text)
        for path, text in files.items():
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)

    def check(self):
        done = subprocess.run([sys.executable, CHECKER, "--root", self.root, "--qt-include", self.qt],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def test_the_clean_tree_passes(self):
        self.make_tree()
        code, out, err = self.check()
        self.assertEqual((code, err), (0, ""))
        self.assertRegex(out, r"^check-layers: ok \(")

    def test_each_planted_breach_is_reported_at_its_line_and_nothing_else(self):
        for what, edits, expected in CASES:
            with self.subTest(what):
                self.make_tree(edits)
                code, out, err = self.check()
                self.assertEqual(code, 1, out + err)
                lines = [l for l in err.splitlines() if not l.startswith("check-layers:")]
                for place, words in expected:
                    self.assertTrue(any(l.startswith(place + ": ") and words in l for l in lines),
                                    "%s: %s not in\n%s" % (place, words, err))
                for line in lines:
                    self.assertTrue(any(line.startswith(p + ": ") and w in line for p, w in expected),
                                    "unexpected: %s" % line)
                self.assertIn("check-layers: %d breaches" % len(lines), err)


if __name__ == "__main__":
    unittest.main()
