#include "model/settings/AIToolsSource.h"

// The moc output of the interface is built with this file.
