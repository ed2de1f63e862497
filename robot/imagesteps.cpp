#include "imagesteps.h"

namespace robotlink {

// Seam: the picture rotation is not built yet. No rotated file is written, so
// the processing block keeps the current file as the image.
bool PendingImageSteps::rotatePicture(const QString &, const QString &, float)
{
    return false;
}

// Seam: the flip sweep is not built yet. The file is not rewritten, no pixel
// table or sector sums are filled and image_valid is left as it was.
bool PendingImageSteps::flip(ImageRecord &)
{
    return false;
}

// Seam: without the detection there is nothing to switch on.
bool PendingImageSteps::detectObject() const
{
    return false;
}

// Seam: no reference is taken and nothing is compared.
void PendingImageSteps::detect(ImageRecord &, bool)
{
}

// Seam: the results of a control that never detected anything.
DetectionReport PendingImageSteps::detectionReport() const
{
    return {};
}

} // namespace robotlink
