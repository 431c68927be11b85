// zarncamerasrc: a GStreamer source of one camera that zarn-camera-service
// offers to PipeWire, its caps saying the colorimetry the camera's frames are
// encoded in (protocol/colour_encoding.h).
//
// GStreamer's pipewiresrc (PipeWire 0.3.65) puts only the format, size and
// frame rate of a node's format into its caps and drops the colour matrix and
// range the node declares; GStreamer then assumes BT.709 for frames taller
// than 576 lines, and a 720p camera of ours shows green as (0,211,0). This bin
// holds a pipewiresrc (the child "source") and a capsfilter that adds the
// camera's colorimetry, so `zarncamerasrc ! videoconvert ! autovideosink`
// shows the colours the frames were made of at every size.
//
// The `camera` property names the camera (as apps list it: its node's
// description, or the node's name); unset, the source takes the camera the
// service offered first. The camera is looked up among PipeWire's video
// sources each time the element goes to READY.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <string>

#include "gstreamer/camera_nodes.h"
#include "protocol/colour_encoding.h"

namespace {

GstVideoColorimetry CameraColorimetry() {
  using zarn::kCameraColour;
  GstVideoColorimetry colorimetry{};
  colorimetry.range = kCameraColour.range == zarn::YuvRange::kLimited ? GST_VIDEO_COLOR_RANGE_16_235
                                                                      : GST_VIDEO_COLOR_RANGE_0_255;
  colorimetry.matrix = kCameraColour.matrix == zarn::YuvMatrix::kBt601
                           ? GST_VIDEO_COLOR_MATRIX_BT601
                           : GST_VIDEO_COLOR_MATRIX_BT709;
  static_assert(kCameraColour.primaries == zarn::ColourPrimaries::kBt709);
  colorimetry.primaries = GST_VIDEO_COLOR_PRIMARIES_BT709;
  static_assert(kCameraColour.transfer == zarn::TransferFunction::kSrgb);
  colorimetry.transfer = GST_VIDEO_TRANSFER_SRGB;
  return colorimetry;
}

}  // namespace

G_BEGIN_DECLS

#define ZARN_TYPE_CAMERA_SRC (zarn_camera_src_get_type())
G_DECLARE_FINAL_TYPE(ZarnCameraSrc, zarn_camera_src, ZARN, CAMERA_SRC, GstBin)

G_END_DECLS

struct _ZarnCameraSrc {
  GstBin parent;
  GstElement* source;  // pipewiresrc, owned by the bin; null where it is not installed
  gchar* camera;
};

G_DEFINE_TYPE(ZarnCameraSrc, zarn_camera_src, GST_TYPE_BIN)

namespace {

enum Property : guint { kPropertyCamera = 1 };

GstStaticPadTemplate source_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  ZarnCameraSrc* self = ZARN_CAMERA_SRC(object);
  if (id != kPropertyCamera) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  GST_OBJECT_LOCK(self);
  g_free(self->camera);
  self->camera = g_value_dup_string(value);
  GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  ZarnCameraSrc* self = ZARN_CAMERA_SRC(object);
  if (id != kPropertyCamera) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  GST_OBJECT_LOCK(self);
  g_value_set_string(value, self->camera);
  GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject* object) {
  g_free(ZARN_CAMERA_SRC(object)->camera);
  G_OBJECT_CLASS(zarn_camera_src_parent_class)->finalize(object);
}

// Points pipewiresrc at the camera, looked up anew each time the element
// leaves NULL, so that a missing camera fails the pipeline at once.
bool TargetCamera(ZarnCameraSrc* self) {
  if (self->source == nullptr) {
    GST_ELEMENT_ERROR(self, CORE, MISSING_PLUGIN, ("GStreamer's pipewiresrc is not installed"),
                      ("gstreamer1.0-pipewire provides it"));
    return false;
  }
  GST_OBJECT_LOCK(self);
  const std::string camera = self->camera != nullptr ? self->camera : "";
  GST_OBJECT_UNLOCK(self);
  std::string error;
  const auto nodes = zarn::gstreamer::ListCameraNodes(&error);
  if (!nodes) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("Cannot list the cameras PipeWire offers"),
                      ("%s", error.c_str()));
    return false;
  }
  const zarn::gstreamer::CameraNode* node = zarn::gstreamer::ChooseCameraNode(*nodes, camera);
  if (node == nullptr) {
    if (camera.empty()) {
      GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
                        ("No camera is offered in this PipeWire session"),
                        ("zarn-camera-service offers the published cameras"));
    } else {
      GST_ELEMENT_ERROR(
          self, RESOURCE, NOT_FOUND,
          ("No camera called \"%s\" is offered in this PipeWire session", camera.c_str()),
          ("zarn-camera-service offers the published cameras"));
    }
    return false;
  }
  g_object_set(self->source, "target-object", node->name.c_str(), nullptr);
  return true;
}

GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
  if (transition == GST_STATE_CHANGE_NULL_TO_READY && !TargetCamera(ZARN_CAMERA_SRC(element))) {
    return GST_STATE_CHANGE_FAILURE;
  }
  return GST_ELEMENT_CLASS(zarn_camera_src_parent_class)->change_state(element, transition);
}

}  // namespace

static void zarn_camera_src_class_init(ZarnCameraSrcClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  g_object_class_install_property(
      object_class, kPropertyCamera,
      g_param_spec_string("camera", "Camera",
                          "The camera's name as apps list it (or its PipeWire node name), "
                          "read on the way to READY; unset: the camera offered first",
                          nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  element_class->change_state = ChangeState;
  gst_element_class_add_static_pad_template(element_class, &source_template);
  gst_element_class_set_static_metadata(
      element_class, "Zarn camera source", "Source/Video",
      "A camera that zarn-camera-service offers, in the colorimetry its frames are encoded in",
      "The Zarn camera developers");
}

static void zarn_camera_src_init(ZarnCameraSrc* self) {
  GstBin* bin = GST_BIN(self);
  self->source = gst_element_factory_make("pipewiresrc", "source");
  GstElement* colour = gst_element_factory_make("capsfilter", "colour");
  GstVideoColorimetry colorimetry = CameraColorimetry();
  gchar* colorimetry_text = gst_video_colorimetry_to_string(&colorimetry);
  GstCaps* caps =
      gst_caps_new_simple("video/x-raw", "colorimetry", G_TYPE_STRING, colorimetry_text, nullptr);
  g_object_set(colour, "caps", caps, nullptr);
  gst_caps_unref(caps);
  g_free(colorimetry_text);
  gst_bin_add(bin, colour);
  if (self->source != nullptr) {
    gst_bin_add(bin, self->source);
    gst_element_link(self->source, colour);
  }
  GstPad* colour_source = gst_element_get_static_pad(colour, "src");
  gst_element_add_pad(GST_ELEMENT(self),
                      gst_ghost_pad_new_from_template(
                          "src", colour_source,
                          gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(self), "src")));
  gst_object_unref(colour_source);
}

static gboolean PluginInit(GstPlugin* plugin) {
  return gst_element_register(plugin, "zarncamerasrc", GST_RANK_NONE, ZARN_TYPE_CAMERA_SRC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zarncamera,
                  "The Zarn camera in GStreamer pipelines", PluginInit, ZARN_VERSION, "Proprietary",
                  "zarn-camera", "zarn-camera")
