#include "engine/Sound.h"

#include <gtest/gtest.h>

TEST (Catalogue, CategoriesCoverAllSounds)
{
    int next = 0;
    for (int c = 0; c < vw::numCategories; ++c)
    {
        const auto& cat = vw::soundCategories[(size_t) c];
        EXPECT_EQ (cat.first, next);
        for (int i = cat.first; i < cat.first + cat.count; ++i)
            EXPECT_EQ (vw::factorySounds[(size_t) i].category, c) << i;
        next += cat.count;
    }
    EXPECT_EQ (next, vw::numFactorySounds);
}
