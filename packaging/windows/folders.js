// The folders above the one phonebook is installed into that the install
// made, and their removal with the product. Windows Installer removes the
// folder it installs into, but knows nothing of the ones above a folder
// given on the command line (INSTALLDIR=C:\Tools\pb makes C:\Tools where
// there is none); and nothing the user had there before is removed. Run by
// Windows Installer's script host (phonebook.wxs), with its Session.

// Folder paths, a separator no path can hold between them.
var separator = "|";

function same(a, b) {
    return a.toLowerCase() === b.toLowerCase();
}

// At a first install, once the folder is settled: each folder above it that
// is not there yet, or that an install before this one made (NEWPARENTS, as
// it kept them), the nearest first, into NEWPARENTS, which the component
// Folder keeps for the removal.
function RecordNewParents() {
    var files = new ActiveXObject("Scripting.FileSystemObject");
    var folder = Session.Property("INSTALLDIR").replace(/\\+$/, "");
    var kept = Session.Property("NEWPARENTS").split(separator);
    var made = [];
    for (var parent = files.GetParentFolderName(folder); parent;
         parent = files.GetParentFolderName(parent)) {
        var ours = !files.FolderExists(parent);
        for (var i = 0; !ours && i < kept.length; ++i)
            ours = kept[i] !== "" && same(kept[i], parent);
        if (ours)
            made.push(parent);
    }
    Session.Property("NEWPARENTS") = made.join(separator);
    return 1;
}

// At the removal, after the files and the folder they were in: each folder
// that the install made above it, the nearest first, where it is empty.
function RemoveNewParents() {
    var files = new ActiveXObject("Scripting.FileSystemObject");
    var made = Session.Property("CustomActionData").split(separator);
    for (var i = 0; i < made.length; ++i) {
        if (made[i] === "" || !files.FolderExists(made[i]))
            continue;
        // (DeleteFolder would take what the folder holds too: only an
        // empty one is given to it.)
        var folder = files.GetFolder(made[i]);
        if (folder.Files.Count === 0 && folder.SubFolders.Count === 0)
            files.DeleteFolder(made[i], false);
    }
    return 1;
}
