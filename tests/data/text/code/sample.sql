SELECT id, title FROM clip WHERE kind = 'text' ORDER BY id LIMIT 10;
