// Ownership of GLib objects: smart pointers with the right unref, and signal connections
// that disconnect themselves.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace mirovane::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct StrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct MainContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
// A source attached to a main context is taken off it as well.
struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

/// A strong reference to a GObject; adopt() takes over a reference the caller already owns.
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Bytes = std::unique_ptr<GBytes, BytesUnref>;
using CharPtr = std::unique_ptr<char, Free>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using Strv = std::unique_ptr<gchar*, StrvFree>;
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;
using MainContext = std::unique_ptr<GMainContext, MainContextUnref>;
using Source = std::unique_ptr<GSource, SourceDestroy>;

template <typename T>
Object<T> adopt(T* object) {
  return Object<T>(object);
}

/// A new strong reference to an object someone else owns (floating references are sunk).
template <typename T>
Object<T> retain(T* object) {
  return Object<T>(static_cast<T*>(g_object_ref_sink(object)));
}

/// One signal handler. Holds a reference to the instance so that disconnecting is always
/// safe, even when the instance was destroyed (a GtkWindow) before its owner went.
class Signal {
 public:
  Signal() = default;
  Signal(gpointer instance, const char* name, GCallback callback, gpointer data)
      : instance_(g_object_ref(instance)), id_(g_signal_connect(instance, name, callback, data)) {}
  Signal(Signal&& other) noexcept
      : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}
  Signal& operator=(Signal&& other) noexcept {
    if (this != &other) {
      reset();
      instance_ = std::exchange(other.instance_, nullptr);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  ~Signal() { reset(); }

  void reset() {
    if (!instance_) return;
    if (id_ && g_signal_handler_is_connected(instance_, id_)) g_signal_handler_disconnect(instance_, id_);
    g_object_unref(std::exchange(instance_, nullptr));
    id_ = 0;
  }

 private:
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

}  // namespace mirovane::glib
