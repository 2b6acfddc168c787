#include "picture.h"

#include "backend/pictures/picture_file.h"

namespace platform {

Picture LoadPicture(const QString &path)
{
    return decodePicture(backend::readPictureFile(path), path);
}

} // namespace platform
