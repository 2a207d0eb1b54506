#include "support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace qvtest
{

std::string makeTempDir (const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (::mkdtemp (pattern.data()) == nullptr)
        throw std::runtime_error ("cannot make a temporary folder");
    return pattern;
}

void removeTree (const std::string& path)
{
    std::error_code ec;
    fs::remove_all (path, ec);
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void TempHome::SetUp()
{
    if (const char* v = std::getenv ("TANDEL_HOME"))
    {
        hadPrevious = true;
        previous = v;
    }
    homePath = makeTempDir ("tandel-home");
    ::setenv ("TANDEL_HOME", homePath.c_str(), 1);
}

void TempHome::TearDown()
{
    if (hadPrevious)
        ::setenv ("TANDEL_HOME", previous.c_str(), 1);
    else
        ::unsetenv ("TANDEL_HOME");
    removeTree (homePath);
}

std::string TempHome::dataDir (bool create) const
{
    const auto dir = fs::path (homePath) / ".tandel";
    if (create)
        fs::create_directories (dir);
    return dir.string();
}

std::string TempHome::writeDataFile (const std::string& relativePath, const std::string& text) const
{
    const auto path = fs::path (dataDir()) / relativePath;
    fs::create_directories (path.parent_path());
    std::ofstream out (path, std::ios::binary);
    out << text;
    return path.string();
}

} // namespace qvtest
