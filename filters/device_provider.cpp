// zkm37deviceprovider: the cameras zkm37d serves, for GstDeviceMonitor
// applications (gst-device-monitor-1.0 Video/Source, Cheese, ...). Each camera
// is a "Video/Source" device with the caps the daemon offers for it; its
// element is a zkm37src set to that camera. While the provider runs it looks
// at the daemon's published cameras once a second and tells the cameras that
// came and went.
#include <gst/gst.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/camera_client.h"
#include "filters/elements.h"
#include "filters/source_caps.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"

// One camera of the daemon.
struct Zkm37Device {
  GstDevice parent;
  gchar* camera;
  gchar* runtimeDir;
};

struct Zkm37DeviceClass {
  GstDeviceClass parent_class;
};

GType zkm37_device_get_type(void);
G_DEFINE_TYPE(Zkm37Device, zkm37_device, GST_TYPE_DEVICE)

namespace {

constexpr uint64_t kLookIntervalMs = 1000;

GstElement* CreateElement(GstDevice* device, const gchar* name) {
  auto* self = reinterpret_cast<Zkm37Device*>(device);
  GstElement* element = gst_element_factory_make("zkm37src", name);
  if (element != nullptr) {
    g_object_set(element, "camera", self->camera, "runtime-dir", self->runtimeDir, nullptr);
  }
  return element;
}

gboolean ReconfigureElement(GstDevice* device, GstElement* element) {
  auto* self = reinterpret_cast<Zkm37Device*>(device);
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr ||
      g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "zkm37src") != 0) {
    return FALSE;
  }
  g_object_set(element, "camera", self->camera, "runtime-dir", self->runtimeDir, nullptr);
  return TRUE;
}

void DeviceFinalize(GObject* object) {
  auto* self = reinterpret_cast<Zkm37Device*>(object);
  g_free(self->camera);
  g_free(self->runtimeDir);
  G_OBJECT_CLASS(zkm37_device_parent_class)->finalize(object);
}

}  // namespace

static void zkm37_device_class_init(Zkm37DeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = CreateElement;
  GST_DEVICE_CLASS(klass)->reconfigure_element = ReconfigureElement;
  G_OBJECT_CLASS(klass)->finalize = DeviceFinalize;
}

static void zkm37_device_init(Zkm37Device* self) {
  self->camera = nullptr;
  self->runtimeDir = nullptr;
}

namespace {

// A camera as the provider last saw it: published by this process, at this socket.
struct Seen {
  std::string socketPath;
  int ownerPid = 0;
  GstDevice* device = nullptr;  // the provider's reference
};

// What the provider keeps apart from GObject.
struct ProviderState {
  std::string runtimeDir;            // empty: the default runtime folder
  std::map<std::string, Seen> seen;  // by camera name; used by the looking thread, or by probe
  bool stop = false;                 // under the clock's lock
  std::unique_ptr<zkm37::kernel::Thread> looker;
};

}  // namespace

struct Zkm37DeviceProvider {
  GstDeviceProvider parent;
  ProviderState* state;
};

struct Zkm37DeviceProviderClass {
  GstDeviceProviderClass parent_class;
};

G_DEFINE_TYPE(Zkm37DeviceProvider, zkm37_device_provider, GST_TYPE_DEVICE_PROVIDER)

namespace {

ProviderState& State(GstDeviceProvider* provider) {
  return *reinterpret_cast<Zkm37DeviceProvider*>(provider)->state;
}

// The device of one published camera, or nullptr when it cannot be asked what
// it offers (not ours to use, gone meanwhile).
GstDevice* MakeDevice(const zkm37::devices::PublishedDevice& published,
                      const std::string& runtimeDir) {
  std::string error;
  auto connection = zkm37::ks::CameraConnection::Open(published.name, error, runtimeDir);
  if (!connection) {
    GST_INFO("%s: %s", published.name.c_str(), error.c_str());
    return nullptr;
  }
  std::vector<uint8_t> answer;
  if (!connection->Call(zkm37::ks::Code::kStreamInfo, {}, answer, error)) {
    GST_INFO("%s", error.c_str());
    return nullptr;
  }
  const auto offered = zkm37::ks::ParseStreamInfo(answer);
  GstCaps* caps = offered ? zkm37::filters::OfferedCaps(*offered) : nullptr;
  if (caps == nullptr) return nullptr;
  bool emulated = false;
  if (connection->Call(zkm37::ks::Code::kDeviceInfo, {}, answer, error)) {
    const auto info = zkm37::ks::ParseDeviceInfo(answer);
    emulated = info && (info->flags & zkm37::ks::kDeviceEmulated) != 0;
  }
  const std::string display = "ZKM37 camera " + published.name + (emulated ? " (emulated)" : "");
  GstStructure* properties = gst_structure_new(
      "zkm37-device-properties", "device.api", G_TYPE_STRING, "zkm37", "device.path", G_TYPE_STRING,
      published.socketPath.c_str(), "device.hardware-id", G_TYPE_STRING,
      published.hardwareId.c_str(), "zkm37.camera", G_TYPE_STRING, published.name.c_str(),
      "zkm37.emulated", G_TYPE_BOOLEAN, emulated, nullptr);
  auto* device = static_cast<Zkm37Device*>(
      g_object_new(zkm37_device_get_type(), "display-name", display.c_str(), "device-class",
                   "Video/Source", "caps", caps, "properties", properties, nullptr));
  gst_caps_unref(caps);
  gst_structure_free(properties);
  device->camera = g_strdup(published.name.c_str());
  device->runtimeDir = g_strdup(runtimeDir.c_str());
  return GST_DEVICE(device);
}

std::vector<zkm37::devices::PublishedDevice> Published(const std::string& runtimeDir) {
  std::vector<zkm37::devices::PublishedDevice> cameras;
  std::string error;
  if (!zkm37::ks::ListCameras(cameras, error, runtimeDir)) cameras.clear();
  return cameras;
}

GList* Probe(GstDeviceProvider* provider) {
  const std::string runtimeDir = State(provider).runtimeDir;
  GList* devices = nullptr;
  for (const auto& camera : Published(runtimeDir)) {
    if (GstDevice* device = MakeDevice(camera, runtimeDir)) {
      devices = g_list_append(devices, gst_object_ref_sink(device));
    }
  }
  return devices;
}

// Brings the provider's devices in line with the published cameras: a camera
// that went (or was published again, by another daemon or at another socket)
// is removed, a new one added.
void Look(GstDeviceProvider* provider) {
  ProviderState& s = State(provider);
  const auto cameras = Published(s.runtimeDir);
  std::map<std::string, const zkm37::devices::PublishedDevice*> now;
  for (const auto& camera : cameras) now[camera.name] = &camera;
  for (auto it = s.seen.begin(); it != s.seen.end();) {
    const auto found = now.find(it->first);
    if (found != now.end() && found->second->socketPath == it->second.socketPath &&
        found->second->ownerPid == it->second.ownerPid) {
      ++it;
      continue;
    }
    if (it->second.device != nullptr) {
      gst_device_provider_device_remove(provider, it->second.device);
      gst_object_unref(it->second.device);
    }
    it = s.seen.erase(it);
  }
  for (const auto& camera : cameras) {
    if (s.seen.count(camera.name) != 0) continue;
    // A camera that cannot be asked now is looked at again next time.
    GstDevice* device = MakeDevice(camera, s.runtimeDir);
    if (device == nullptr) continue;
    gst_object_ref_sink(device);
    s.seen[camera.name] = {camera.socketPath, camera.ownerPid, device};
    gst_device_provider_device_add(provider, device);
  }
}

void Forget(ProviderState& s) {
  for (auto& [name, seen] : s.seen) {
    if (seen.device != nullptr) gst_object_unref(seen.device);
  }
  s.seen.clear();
}

gboolean Start(GstDeviceProvider* provider) {
  ProviderState& s = State(provider);
  zkm37::kernel::Clock& clock = zkm37::kernel::SystemClock();
  clock.Notify([&] { s.stop = false; });
  Look(provider);  // the cameras there are now are listed before start returns
  s.looker = std::make_unique<zkm37::kernel::Thread>(clock, [provider, &s, &clock] {
    for (;;) {
      if (clock.WaitFor([&] { return s.stop; }, nullptr, kLookIntervalMs)) return;
      Look(provider);
    }
  });
  return TRUE;
}

void Stop(GstDeviceProvider* provider) {
  ProviderState& s = State(provider);
  zkm37::kernel::SystemClock().Notify([&] { s.stop = true; });
  s.looker.reset();  // joins
  // The devices the monitor was told of stay its own; only ours go.
  Forget(s);
}

void ProviderFinalize(GObject* object) {
  auto* self = reinterpret_cast<Zkm37DeviceProvider*>(object);
  if (self->state->looker) Stop(GST_DEVICE_PROVIDER(object));
  delete self->state;
  G_OBJECT_CLASS(zkm37_device_provider_parent_class)->finalize(object);
}

}  // namespace

static void zkm37_device_provider_class_init(Zkm37DeviceProviderClass* klass) {
  GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
  provider->probe = Probe;
  provider->start = Start;
  provider->stop = Stop;
  G_OBJECT_CLASS(klass)->finalize = ProviderFinalize;
  gst_device_provider_class_set_static_metadata(
      provider, "ZKM37 camera device provider", "Source/Video",
      "Lists the ZKM37 cameras served by the zkm37d daemon", "zkm37 developers");
}

static void zkm37_device_provider_init(Zkm37DeviceProvider* self) {
  self->state = new ProviderState();
}
