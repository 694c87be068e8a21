// A second process for the identity-key tests:
//   storage_key_helper key FOLDER|-       prints the public key of the store's identity
//   storage_key_helper find SERVICE ACCOUNT   prints found:HEX, notFound or failed
#include <cstdio>
#include <string>

#include "platform/Keychain.h"
#include "storage/Store.h"

int main(int argc, char** argv) {
    using namespace tw;
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "key" && argc == 3) {
        std::string folder = argv[2];
        Store store(folder == "-" ? StorePlace::userData() : StorePlace::given(folder));
        std::printf("%s\n", hex(crypto::publicKey(store.computerKey())).c_str());
        std::fflush(stdout);
        return 0;
    }
    if (command == "find" && argc == 4) {
        keychain::Lookup found = keychain::find(argv[2], argv[3]);
        if (found.status == keychain::Status::found)
            std::printf("found:%s\n", hex(found.secret).c_str());
        else
            std::printf("%s\n", found.status == keychain::Status::notFound ? "notFound" : "failed");
        std::fflush(stdout);
        return 0;
    }
    std::fprintf(stderr, "usage: %s key FOLDER|- | find SERVICE ACCOUNT\n", argv[0]);
    return 2;
}
