#include "picture.h"

#include "backend/pictures/picture_load.h"

namespace platform {

Picture LoadPicture(const QString &path)
{
    return backend::PictureLoad::fromFile(path);
}

} // namespace platform
