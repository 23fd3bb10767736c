// The toolkit headers, for types and constants only: every function is called through the table
// of gtk_api.hpp, never by name, so nothing here is linked. With the cast checks off, GObject's
// cast macros (GTK_WINDOW(...), G_OBJECT(...)) are plain C casts instead of calls into GObject.
#pragma once

#ifndef G_DISABLE_CAST_CHECKS
#define G_DISABLE_CAST_CHECKS 1
#endif

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
