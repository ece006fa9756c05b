/*
 * Links an owner component to one viewer or one image control at a time, and each attach calls
 * Detach first. Attaching registers a free notification for the owner on the linked component, and
 * a viewer also gets a change-event handle. Forget, called with a dying component, clears the
 * matching link without calling back into that component.
 */
#include "core/pxviewlink.h"

#include "platform/classes.h"
#include "platform/imagelink.h"

namespace pixoran {

void TPXAttachment::AttachViewer(TPXViewLink* view, TPXBitmapChangeEvent callback, void* userData,
                                 TPXBitmapReleaseEvent release) {
  Detach();
  if (!view) return;
  viewer_ = view;
  viewerComponent_ = view->ViewComponent();
  viewerComponent_->FreeNotification(owner_);
  // A handle of -1 means no event is registered, and DetachViewer skips the removal in that case.
  handle_ = view->RegisterBitmapChangeEvent(callback, userData, release);
}

bool TPXAttachment::AttachImage(TImage* image) {
  Detach();
  TComponent* component = ImageControlComponent(image);
  if (!component) return false;
  image_ = image;
  imageComponent_ = component;
  component->FreeNotification(owner_);
  return true;
}

void TPXAttachment::DetachViewer() {
  if (viewer_) {
    if (handle_ >= 0) viewer_->RemoveBitmapChangeEvent(handle_);
    viewerComponent_->RemoveFreeNotification(owner_);
  }
  viewer_ = nullptr;
  viewerComponent_ = nullptr;
  handle_ = -1;
}

void TPXAttachment::DetachImage() {
  if (imageComponent_) imageComponent_->RemoveFreeNotification(owner_);
  image_ = nullptr;
  imageComponent_ = nullptr;
}

void TPXAttachment::ViewerDestroying() {
  // The handle is dropped first, so DetachViewer does not remove an event from a viewer that is
  // going away.
  handle_ = -1;
  DetachViewer();
}

bool TPXAttachment::Forget(const TComponent* component) {
  if (!component) return false;
  if (component == viewerComponent_) {
    viewer_ = nullptr;
    viewerComponent_ = nullptr;
    handle_ = -1;
    return true;
  }
  if (component == imageComponent_) {
    image_ = nullptr;
    imageComponent_ = nullptr;
    return true;
  }
  return false;
}

}  // namespace pixoran
