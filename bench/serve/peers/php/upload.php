<?php
// The PHP peer (behind nginx and php-fpm): the fields and every file's size and SHA-256 as JSON.
$fields = [];
foreach ($_POST as $name => $value) {
    $fields[] = ['name' => (string)$name, 'value' => $value];
}
$files = [];
foreach ($_FILES as $name => $f) {
    $files[] = ['name' => (string)$name, 'filename' => $f['name'], 'size' => $f['size'],
                'sha256' => hash_file('sha256', $f['tmp_name'])];
}
header('Content-Type: application/json');
echo json_encode(['fields' => $fields, 'files' => $files]);
