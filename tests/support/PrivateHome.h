#pragma once

#include <QString>

// The temporary home that every test of a program built with PRIVATE_HOME uses instead of the real one.
QString testHome();
