<?php
// The PHP peer (behind nginx and php-fpm): the fields and every file's size and SHA-256 as JSON;
// with SAVE_DIR (a FastCGI parameter) it also moves every file there.
$fields = [];
foreach ($_POST as $name => $value) {
    $fields[] = ['name' => (string)$name, 'value' => $value];
}
$files = [];
foreach ($_FILES as $name => $f) {
    $files[] = ['name' => (string)$name, 'filename' => $f['name'], 'size' => $f['size'],
                'sha256' => hash_file('sha256', $f['tmp_name'])];
    if (!empty($_SERVER['SAVE_DIR']) &&
        !move_uploaded_file($f['tmp_name'], tempnam($_SERVER['SAVE_DIR'], 'upload-'))) {
        http_response_code(500);
        exit;
    }
}
header('Content-Type: application/json');
echo json_encode(['fields' => $fields, 'files' => $files]);
